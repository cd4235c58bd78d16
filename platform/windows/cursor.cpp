// Cursors: the arrow and the wait cursor. SetCursor shows its cursor over the whole
// application (Qt's override cursor) and returns the one shown before.

#include <QCursor>
#include <QGuiApplication>

#include "platform/windows.h"

namespace platform {
namespace {

struct Cursor {
  WORD id;
  Qt::CursorShape shape;
};

Cursor g_cursors[] = {
    {32512, Qt::ArrowCursor},         // IDC_ARROW
    {32514, Qt::WaitCursor},          // IDC_WAIT
    {32513, Qt::IBeamCursor},         // IDC_IBEAM
    {32515, Qt::CrossCursor},         // IDC_CROSS
    {32650, Qt::BusyCursor},          // IDC_APPSTARTING
    {32649, Qt::PointingHandCursor},  // IDC_HAND
};

HCURSOR Handle(Cursor& cursor) { return reinterpret_cast<HCURSOR>(&cursor); }

Cursor* FromHandle(HCURSOR cursor) {
  for (Cursor& c : g_cursors) {
    if (Handle(c) == cursor) return &c;
  }
  return nullptr;
}

// The arrow until the program sets another.
HCURSOR g_current = Handle(g_cursors[0]);
bool g_overriding = false;

}  // namespace
}  // namespace platform

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // Only the system's cursors: the program carries none of its own.
  (void)instance;
  if (!IS_INTRESOURCE(name)) return nullptr;
  const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  for (platform::Cursor& c : platform::g_cursors) {
    if (c.id == id) return platform::Handle(c);
  }
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  if (cursor && !platform::FromHandle(cursor)) return platform::g_current;  // not a cursor
  HCURSOR previous = platform::g_current;
  platform::g_current = cursor;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return previous;
  const bool arrow = cursor == platform::Handle(platform::g_cursors[0]);
  if (arrow) {
    // The arrow is what windows show anyway.
    if (platform::g_overriding) QGuiApplication::restoreOverrideCursor();
    platform::g_overriding = false;
    return previous;
  }
  const QCursor shape = cursor ? QCursor(platform::FromHandle(cursor)->shape) : QCursor(Qt::BlankCursor);
  if (platform::g_overriding) {
    QGuiApplication::changeOverrideCursor(shape);
  } else {
    QGuiApplication::setOverrideCursor(shape);
    platform::g_overriding = true;
  }
  return previous;
}
