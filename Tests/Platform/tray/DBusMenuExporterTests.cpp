#include <gtest/gtest.h>

#include "Platform/tray/DBusMenuExporter.h"

namespace orvane::platform {
namespace {

// A Qt item text as a dbusmenu label: Qt's "&&" is an '&', its '&' before a character marks a
// mnemonic (dbusmenu's '_'), and every '_' of the text stays a character ("__").
TEST(DBusMenuExporter, LabelsKeepTextAndMnemonics) {
  const std::pair<const char*, const char*> cases[] = {
      {"deploy_api && db_sync", "deploy__api & db__sync"},
      {"__init__", "____init____"},
      {"R&&&&D", "R&&D"},
      {"&Quit", "_Quit"},
      {"Save &as_", "Save _as__"},
      {"trailing &", "trailing &"},
      {"", ""},
  };
  for (auto [qt, dbusmenu] : cases)
    EXPECT_EQ(DBusMenuExporter::label(QString::fromUtf8(qt)).toStdString(), dbusmenu) << qt;
}

}  // namespace
}  // namespace orvane::platform
