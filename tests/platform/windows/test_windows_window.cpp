// Windows: creation and WM_CREATE, destruction and WM_DESTROY, the default WM_CLOSE, text,
// the command bar above the client area, and the retained surface behind GetDC.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QWidget>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/imaging/fonts.h"
#include "platform/imaging/surface.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "tests/support/window_test.h"

namespace {

using testsupport::Messages;

using WindowTest = testsupport::RecordingWindowTest;

TEST_F(WindowTest, CreateSendsWmCreateWithTheCreationData) {
  int data = 0;
  bool was_window_during_create = false;
  windows_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
    if (message == WM_CREATE) {
      was_window_during_create = IsWindow(hwnd);
      EXPECT_EQ(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams, &data);
    }
    return std::nullopt;
  };
  HWND hwnd = windows_.Create(WS_VISIBLE, nullptr, CW_USEDEFAULT, CW_USEDEFAULT, &data, u"Ocularo2");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindow(hwnd));
  ASSERT_EQ(windows_.Count(WM_CREATE), 1);
  EXPECT_EQ(windows_.seen.front().message, WM_CREATE);  // the first message it gets
  EXPECT_TRUE(was_window_during_create);
  WCHAR title[32];
  EXPECT_EQ(GetWindowTextW(hwnd, title, 32), 8);
  EXPECT_EQ(std::u16string(title), u"Ocularo2");
  EXPECT_TRUE(platform::WidgetOf(hwnd)->isVisible());
  // The default size is the client area's.
  RECT rc{};
  ASSERT_TRUE(GetClientRect(hwnd, &rc));
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(rc.top, 0);
  EXPECT_EQ(rc.right, 680);
  EXPECT_EQ(rc.bottom, 560);
}

TEST_F(WindowTest, AProcedureAnsweringMinusOneToWmCreateFailsTheCreation) {
  HWND created = nullptr;
  windows_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_CREATE) {
      created = hwnd;
      return -1;
    }
    return std::nullopt;
  };
  EXPECT_EQ(windows_.Create(WS_VISIBLE), nullptr);
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(IsWindow(created));
  EXPECT_EQ(windows_.Count(WM_DESTROY, created), 1);
}

TEST_F(WindowTest, CreatingAnUnknownClassFails) {
  EXPECT_EQ(
      CreateWindowExW(0, u"NoSuchClass", u"", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = testsupport::RecordingWindows::kClassName;
  EXPECT_EQ(RegisterClassW(&wc), 0);  // registered once only
}

TEST_F(WindowTest, DestroySendsWmDestroyToTheWindowThenItsChildrenAndOwnedWindowsGoFirst) {
  HWND main = windows_.Create(0);
  HWND owned = windows_.Create(WS_POPUP, main, 100, 100);
  HWND child1 = windows_.Create(WS_CHILD | WS_VISIBLE, main, 50, 50);
  HWND child2 = windows_.Create(WS_CHILD | WS_VISIBLE, main, 50, 50);
  ASSERT_TRUE(main && owned && child1 && child2);
  EXPECT_EQ(GetParent(child1), main);
  EXPECT_EQ(GetParent(owned), main);
  EXPECT_EQ(GetParent(main), nullptr);
  // Noted with each message: whether its window is still a window.
  windows_.noter = [](HWND hwnd, UINT, WPARAM, LPARAM) -> LRESULT { return IsWindow(hwnd); };
  ASSERT_TRUE(DestroyWindow(main));
  EXPECT_EQ(windows_.Of(WM_DESTROY), (Messages{{owned, WM_DESTROY, 0, 0, TRUE},
                                               {main, WM_DESTROY, 0, 0, TRUE},
                                               {child1, WM_DESTROY, 0, 0, TRUE},
                                               {child2, WM_DESTROY, 0, 0, TRUE}}));
  for (HWND hwnd : {main, owned, child1, child2}) EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(DestroyWindow(main));
  EXPECT_EQ(platform::WidgetOf(main), nullptr);
}

TEST_F(WindowTest, AWindowDestroyedInItsOwnHandlerLivesOnUntilTheLoopFreesIt) {
  HWND hwnd = windows_.Create(WS_VISIBLE);
  constexpr UINT kDie = WM_USER + 3;
  QPointer<QWidget> widget = platform::WidgetOf(hwnd);
  bool widget_alive_after_destroy = false;
  windows_.handler = [&](HWND w, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != kDie) return std::nullopt;
    DestroyWindow(w);
    // Still inside the handler: the handle is gone, the objects are not.
    EXPECT_FALSE(IsWindow(w));
    widget_alive_after_destroy = !widget.isNull();
    return 9;
  };
  PostMessageW(hwnd, kDie, 0, 0);
  MSG msg{};
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(DispatchMessageW(&msg), 9);
  EXPECT_TRUE(widget_alive_after_destroy);
  EXPECT_FALSE(widget.isNull());
  EXPECT_FALSE(widget->isVisible());
  EXPECT_EQ(DispatchMessageW(&msg), 0);  // a message for a window that is gone goes nowhere
  // The next turn of the loop frees it.
  PostMessageW(nullptr, WM_USER, 0, 0);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_TRUE(widget.isNull());
}

TEST_F(WindowTest, WmCloseByDefaultDestroysAndTheCloseBoxOfTheFrameSendsIt) {
  HWND hwnd = windows_.Create(WS_VISIBLE);
  // A procedure that keeps the window open on WM_CLOSE.
  windows_.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_CLOSE) return 0;
    return std::nullopt;
  };
  platform::WidgetOf(hwnd)->close();  // as the title bar's close box does
  EXPECT_TRUE(IsWindow(hwnd));
  // The default treatment destroys it.
  windows_.handler = nullptr;
  platform::WidgetOf(hwnd)->close();
  EXPECT_EQ(windows_.Of({WM_CLOSE, WM_DESTROY}),
            (Messages{{hwnd, WM_CLOSE, 0, 0}, {hwnd, WM_CLOSE, 0, 0}, {hwnd, WM_DESTROY, 0, 0}}));
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, TextEnablingAndFocus) {
  HWND hwnd = windows_.Create(WS_VISIBLE);
  ASSERT_TRUE(SetWindowTextW(hwnd, u"Camera\r\nview"));
  WCHAR buffer[8];
  EXPECT_EQ(GetWindowTextW(hwnd, buffer, 8), 7);  // truncated, terminated
  EXPECT_EQ(std::u16string(buffer), u"Camera\r");
  EXPECT_EQ(platform::WidgetOf(hwnd)->windowTitle(), QStringLiteral("Camera\nview"));
  EXPECT_EQ(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0), 12);

  EXPECT_FALSE(EnableWindow(hwnd, FALSE));  // was enabled
  EXPECT_FALSE(platform::WidgetOf(hwnd)->isEnabled());
  EXPECT_TRUE(EnableWindow(hwnd, TRUE));  // was disabled
  EXPECT_TRUE(platform::WidgetOf(hwnd)->isEnabled());

  HWND child = windows_.Create(WS_CHILD | WS_VISIBLE, hwnd, 20, 20);
  SetFocus(child);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_EQ(SetFocus(hwnd), child);
}

TEST_F(WindowTest, TheCommandBarSitsAboveTheClientArea) {
  HWND bar = nullptr;
  HWND hwnd = nullptr;
  windows_.handler = [&](HWND w, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_CREATE) {
      bar = CommandBar_Create(nullptr, w, 1);
      EXPECT_TRUE(CommandBar_AddAdornments(bar, 0, 0));
    }
    return std::nullopt;
  };
  hwnd = windows_.Create(WS_VISIBLE);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetParent(bar), hwnd);
  EXPECT_EQ(CommandBar_Create(nullptr, hwnd, 2), nullptr);  // one bar per window
  const int bar_height = CommandBar_Height(bar);
  EXPECT_GT(bar_height, 15);
  platform::PumpEvents(0);

  QWidget* frame = platform::WidgetOf(hwnd);
  QWidget* bar_widget = platform::WidgetOf(bar);
  ASSERT_TRUE(frame && bar_widget);
  // The client area keeps its default size below the bar: (10, 7) and (5, 25) are visible.
  RECT rc{};
  ASSERT_TRUE(GetClientRect(hwnd, &rc));
  EXPECT_EQ(rc.right, 680);
  EXPECT_EQ(rc.bottom, 560);
  EXPECT_EQ(bar_widget->geometry(), QRect(0, 0, frame->width(), bar_height));
  EXPECT_EQ(frame->height(), 560 + bar_height);
  QWidget* client = frame->childAt(10, bar_height + 7);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->mapTo(frame, QPoint(0, 0)), QPoint(0, bar_height));
  EXPECT_EQ(frame->childAt(5, 25 + bar_height), client);
  EXPECT_TRUE(bar_widget->isVisible());

  // The close box sends WM_CLOSE to the window.
  auto* close_box = bar_widget->findChild<QToolButton*>(QStringLiteral("closeBox"));
  ASSERT_NE(close_box, nullptr);
  EXPECT_TRUE(close_box->isVisible());
  windows_.seen.clear();
  close_box->click();
  EXPECT_EQ(windows_.Of({WM_CLOSE, WM_DESTROY}),
            (Messages{{hwnd, WM_CLOSE, 0, 0}, {hwnd, WM_DESTROY, 0, 0}}));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(bar));
}

// In the look the process entry gives (one style, the system font, with which the box's own
// size hint is smaller than its size), the close box lies wholly inside the bar and the window,
// square, clear of the right edge.
TEST_F(WindowTest, TheCloseBoxLiesWhollyInsideTheBar) {
  const QString style_before = QApplication::style()->name();  // setStyle deletes the old one
  const QFont font_before = QApplication::font();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(platform::SystemFont());
  HWND bar = nullptr;
  windows_.handler = [&](HWND w, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_CREATE) {
      bar = CommandBar_Create(nullptr, w, 1);
      CommandBar_AddAdornments(bar, 0, 0);
    }
    return std::nullopt;
  };
  HWND hwnd = windows_.Create(WS_VISIBLE);
  ASSERT_NE(bar, nullptr);
  platform::PumpEvents(0);
  QWidget* frame = platform::WidgetOf(hwnd);
  QWidget* bar_widget = platform::WidgetOf(bar);
  auto* close_box = bar_widget->findChild<QToolButton*>(QStringLiteral("closeBox"));
  ASSERT_NE(close_box, nullptr);
  const QRect box(close_box->mapTo(frame, QPoint(0, 0)), close_box->size());
  EXPECT_TRUE(QRect(0, 0, frame->width(), CommandBar_Height(bar)).contains(box))
      << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height() << " in a bar "
      << frame->width() << " wide";
  EXPECT_EQ(box.width(), box.height());
  EXPECT_LT(box.right(), frame->width() - 1);
  DestroyWindow(hwnd);
  QApplication::setFont(font_before);
  QApplication::setStyle(QStyleFactory::create(style_before));
}

uint32_t PixelOf(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; }

TEST_F(WindowTest, GetDcIsTheSameSurfaceAndWhatIsDrawnReachesTheScreen) {
  HWND hwnd = windows_.Create(WS_VISIBLE);
  HDC dc = GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDC(hwnd), dc);
  int w = 0;
  int h = 0;
  platform::SurfaceSize(dc, &w, &h);
  EXPECT_EQ(w, 680);
  EXPECT_EQ(h, 560);
  uint32_t rgb = 0;
  ASSERT_TRUE(platform::SurfacePixel(dc, 100, 100, &rgb));
  EXPECT_EQ(rgb, 0xFFFFFFu);  // starts white

  // A red 4 x 4 block drawn from another thread shows after the coalesced repaint.
  std::vector<uint8_t> red(4 * 4 * 3);
  for (size_t i = 0; i < red.size(); i += 3) {
    red[i] = 0;
    red[i + 1] = 0;
    red[i + 2] = 255;
  }
  std::thread painter([&] { platform::DrawBgr(dc, red.data(), 4, 4, 12, RECT{5, 25, 9, 29}); });
  painter.join();
  platform::PumpEvents(20);
  QWidget* frame = platform::WidgetOf(hwnd);
  QWidget* client = frame->childAt(6, 26);
  ASSERT_NE(client, nullptr);
  QImage shown = client->grab().toImage();
  EXPECT_EQ(PixelOf(shown, 6, 26), 0xFF0000u);
  EXPECT_EQ(PixelOf(shown, 10, 26), 0xFFFFFFu);
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);

  // The surface follows the client area; the class's CS_HREDRAW | CS_VREDRAW erase it white
  // (WindowResize has the cases).
  frame->resize(700, 600);
  platform::PumpEvents(0);
  RECT rc{};
  GetClientRect(hwnd, &rc);
  platform::SurfaceSize(dc, &w, &h);
  EXPECT_EQ(w, rc.right);
  EXPECT_EQ(h, rc.bottom);
  ASSERT_TRUE(platform::SurfacePixel(dc, 6, 26, &rgb));
  EXPECT_EQ(rgb, 0xFFFFFFu);
  EXPECT_GE(windows_.Count(WM_SIZE, hwnd), 1);
}

// ---- Resizing by the class's redraw styles ---------------------------------------------------

int g_resize_paints = 0;

LRESULT CALLBACK CountingPaints(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    ++g_resize_paints;
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A class of these styles and stock brush, registered once, by its name.
std::u16string ClassWith(UINT style, int brush) {
  const std::string name = "OcularoRedraw" + std::to_string(style) + "_" + std::to_string(brush);
  std::u16string class_name(name.begin(), name.end());
  WNDCLASSW wc{};
  wc.style = style;
  wc.lpfnWndProc = CountingPaints;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(brush));
  wc.lpszClassName = class_name.c_str();
  RegisterClassW(&wc);  // a second registration fails, and the first one stays
  return class_name;
}

struct ResizeCase {
  const char* name;
  UINT style;
  int brush;
  int grow_width;
  int grow_height;
  bool erased;
};

const ResizeCase kResizeCases[] = {
    {"both styles, wider", CS_HREDRAW | CS_VREDRAW, WHITE_BRUSH, 40, 0, true},
    {"both styles, taller, black brush", CS_HREDRAW | CS_VREDRAW, BLACK_BRUSH, 0, 30, true},
    {"CS_HREDRAW, wider", CS_HREDRAW, WHITE_BRUSH, 40, 0, true},
    {"CS_HREDRAW, taller only", CS_HREDRAW, WHITE_BRUSH, 0, 30, false},
    {"CS_VREDRAW, shorter", CS_VREDRAW, WHITE_BRUSH, 0, -30, true},
    {"CS_VREDRAW, wider only", CS_VREDRAW, WHITE_BRUSH, 40, 0, false},
    {"no redraw style", 0, WHITE_BRUSH, 40, 30, false},
};

// A resize of a window whose class asks for CS_HREDRAW (a new width) or CS_VREDRAW (a new
// height) erases the whole client area with the class's brush, on the surface and on screen;
// every resize brings WM_PAINT. Otherwise the old pixels stay.
TEST_F(WindowTest, AResizeErasesByTheClassRedrawStyles) {
  constexpr uint32_t kRed = 0xFF0000u;
  const std::vector<uint8_t> red = {0, 0, 255};
  for (const ResizeCase& c : kResizeCases) {
    SCOPED_TRACE(c.name);
    const std::u16string class_name = ClassWith(c.style, c.brush);
    HWND hwnd = CreateWindowExW(0, class_name.c_str(), u"Resized", WS_VISIBLE, 20, 20, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    platform::PumpEvents(10);
    HDC dc = GetDC(hwnd);
    ASSERT_TRUE(platform::DrawBgr(dc, red.data(), 1, 1, 3, RECT{10, 10, 50, 50}));
    platform::PumpEvents(10);
    QWidget* frame = platform::WidgetOf(hwnd);
    QWidget* client = frame->childAt(20, 20);
    ASSERT_NE(client, nullptr);
    uint32_t before = 0;
    ASSERT_TRUE(platform::SurfacePixel(dc, 20, 20, &before));
    EXPECT_EQ(before, kRed);
    EXPECT_EQ(PixelOf(client->grab().toImage(), 20, 20), kRed);

    g_resize_paints = 0;
    frame->resize(frame->width() + c.grow_width, frame->height() + c.grow_height);
    platform::PumpEvents(10);
    uint32_t brush = 0;
    ASSERT_TRUE(platform::StockBrushColor(GetStockObject(c.brush), &brush));
    const uint32_t expected = c.erased ? brush : kRed;
    uint32_t after = 0;
    ASSERT_TRUE(platform::SurfacePixel(dc, 20, 20, &after));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(PixelOf(client->grab().toImage(), 20, 20), expected);
    EXPECT_GE(g_resize_paints, 1);
    DestroyWindow(hwnd);
    platform::PumpEvents(0);
  }
}

TEST_F(WindowTest, InvalidateRectWithoutEraseKeepsPixelsAndBringsWmPaint) {
  HDC painted_with = nullptr;
  windows_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      painted_with = BeginPaint(hwnd, &ps);
      EXPECT_EQ(ps.hdc, painted_with);
      EndPaint(hwnd, &ps);
      return 0;
    }
    return std::nullopt;
  };
  HWND hwnd = windows_.Create(WS_VISIBLE);
  HDC dc = GetDC(hwnd);
  std::vector<uint8_t> black(3, 0);
  platform::DrawBgr(dc, black.data(), 1, 1, 3, RECT{0, 0, 10, 10});
  platform::PumpEvents(10);
  windows_.seen.clear();
  ASSERT_TRUE(InvalidateRect(hwnd, nullptr, FALSE));
  platform::PumpEvents(10);
  EXPECT_GE(windows_.Count(WM_PAINT, hwnd), 1);
  EXPECT_EQ(painted_with, dc);
  uint32_t rgb = 1;
  ASSERT_TRUE(platform::SurfacePixel(dc, 3, 3, &rgb));
  EXPECT_EQ(rgb, 0u);
  // Repaints from the surface alone (the worker's drawing) do not send WM_PAINT.
  windows_.seen.clear();
  platform::DrawBgr(dc, black.data(), 1, 1, 3, RECT{20, 20, 30, 30});
  platform::PumpEvents(10);
  EXPECT_EQ(windows_.Count(WM_PAINT, hwnd), 0);
  // UpdateWindow paints at once what is invalid.
  InvalidateRect(hwnd, nullptr, FALSE);
  windows_.seen.clear();
  EXPECT_TRUE(UpdateWindow(hwnd));
  EXPECT_EQ(windows_.Count(WM_PAINT, hwnd), 1);
}

}  // namespace
