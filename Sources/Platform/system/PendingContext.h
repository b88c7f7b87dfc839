#pragma once
#include <QObject>
#include <QPointer>

// What lets a Qt object be the context of Pending::then(context, next): the continuation runs
// only while the object lives. Beside QObject, so that argument-dependent lookup finds it for
// every class derived from it.
inline auto contextGuard(QObject* context) {
  return [object = QPointer<QObject>(context)] { return !object.isNull(); };
}
