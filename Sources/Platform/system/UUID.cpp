/*
 * Makes random UUID text through Qt, with the braces left off.
 */
#include "Platform/system/UUID.h"

#include <QUuid>

namespace orvane::platform {

std::string newUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

}  // namespace orvane::platform
