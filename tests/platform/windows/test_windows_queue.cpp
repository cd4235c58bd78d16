// The program's message queue: posting from any thread, the quit message, sending,
// peeking and dispatching.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/kernel.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "tests/support/window_test.h"

namespace {

// Posts, peeks, fetches, dispatches and sends messages to a recording window, checking what
// arrives, in what order and on which thread. Posted messages wait until the test takes them with
// GetMessageW or PeekMessageW and hands them on with DispatchMessageW; sent ones bypass that queue
// and bring back the procedure's answer. The test body runs on the user-interface thread, so it
// must fetch or pump by itself whatever helper threads post or send.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;

using testsupport::AsSeen;
using testsupport::Messages;
using testsupport::SeenMessage;

class MessageQueueTest : public testsupport::RecordingWindowTest {
 protected:
  void SetUp() override {
    RecordingWindowTest::SetUp();
    window_ = windows_.Create(0);
    // A fatal failure here keeps the test body from running, so the tests use window_ without
    // checking it.
    ASSERT_NE(window_, nullptr);
  }

  HWND window_ = nullptr;
};

TEST_F(MessageQueueTest, PostFromAnotherThreadWakesAWaitingGetMessage) {
  // Holds the poster back until the main thread is about to call GetMessageW, so that the message
  // tends to arrive during the wait.
  std::atomic<bool> waiting{false};
  std::thread poster([&] {
    while (!waiting.load()) Sleep(1);
    Sleep(20);  // most likely inside GetMessageW by now; correct either way
    PostMessageW(window_, kPing, 11, 22);
  });
  waiting = true;
  MSG msg{};
  BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  poster.join();
  EXPECT_EQ(got, TRUE);
  EXPECT_EQ(AsSeen(msg), (SeenMessage{window_, kPing, 11, 22}));
}

TEST_F(MessageQueueTest, MessagesComeInOrderAndTheQuitMessageLastWithItsCode) {
  PostMessageW(window_, kPing, 1, 0);
  // The quit message does not keep its place in the queue: kPong, posted after it, still comes out
  // first.
  PostQuitMessage(7);
  PostMessageW(window_, kPong, 2, 0);
  // GetMessageW gives them in order, and FALSE with the quit message.
  Messages got;
  std::vector<bool> more;
  MSG msg{};
  for (int i = 0; i < 3; ++i) {
    more.push_back(GetMessageW(&msg, nullptr, 0, 0) != FALSE);
    got.push_back(AsSeen(msg));
  }
  EXPECT_EQ(got, (Messages{{window_, kPing, 1, 0}, {window_, kPong, 2, 0}, {nullptr, WM_QUIT, 7, 0}}));
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  // Taken once: the queue is empty again.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, DispatchReachesTheWindowProcedure) {
  PostMessageW(window_, kPing, 5, 6);
  MSG msg{};
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_TRUE(TranslateMessage(&msg));
  // Drops what creating the window logged, so that only the dispatch is seen.
  windows_.seen.clear();
  windows_.handler = [](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    // The handler's answer travels back through DispatchMessageW: a wparam of 5 gives 50.
    if (message == kPing) return static_cast<LRESULT>(wparam * 10);
    return std::nullopt;
  };
  EXPECT_EQ(DispatchMessageW(&msg), 50);
  EXPECT_EQ(windows_.Of(kPing), (Messages{{window_, kPing, 5, 6}}));
}

TEST_F(MessageQueueTest, PeekWithoutRemovingLeavesTheMessageAndFiltersApply) {
  HWND other = windows_.Create(0);
  ASSERT_NE(other, nullptr);
  PostMessageW(window_, kPing, 1, 0);
  PostMessageW(other, kPong, 2, 0);
  const SeenMessage ping{window_, kPing, 1, 0};
  const SeenMessage pong{other, kPong, 2, 0};
  struct Peek {
    HWND window;
    UINT first, last;
    UINT flags;
    SeenMessage found;
  };
  // The rows share one queue, so their order matters: the first two leave both messages in place,
  // the third takes pong from behind ping, and the last takes ping. A range of 0 to 0 means no
  // range filter.
  const Peek peeks[] = {
      {nullptr, 0, 0, PM_NOREMOVE, ping},        // the first, left where it is
      {other, 0, 0, PM_NOREMOVE, pong},          // a window filter skips it
      {nullptr, kPong, kPong, PM_REMOVE, pong},  // a range filter too
      {nullptr, 0, 0, PM_REMOVE, ping},          // what is left
  };
  for (const Peek& p : peeks) {
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, p.window, p.first, p.last, p.flags));
    EXPECT_EQ(AsSeen(msg), p.found);
  }
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, SendCallsTheProcedureAtOnceOnTheUiThread) {
  std::atomic<QThread*> handled_on{nullptr};
  windows_.handler = [&](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
    if (message != kPing) return std::nullopt;
    handled_on = QThread::currentThread();
    return static_cast<LRESULT>(wparam + 1);
  };
  EXPECT_EQ(SendMessageW(window_, kPing, 41, 0), 42);
  EXPECT_EQ(handled_on.load(), QCoreApplication::instance()->thread());
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // nothing was queued

  // From another thread the UI thread handles it while the sender waits.
  handled_on = nullptr;
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> done{false};
  // SendMessageW holds this thread until the procedure has answered, so the main thread has to
  // pump events until done is set. Joining straight away would leave each thread waiting for the
  // other.
  std::thread sender([&] {
    answer = SendMessageW(window_, kPing, 99, 0);
    // Set after the answer is stored, so the main thread stops pumping only when there is a result
    // to check.
    done = true;
  });
  while (!done.load()) platform::PumpEvents(5);
  sender.join();
  EXPECT_EQ(answer.load(), 100);
  EXPECT_EQ(handled_on.load(), QCoreApplication::instance()->thread());
}

TEST_F(MessageQueueTest, PostingToAWindowThatIsGoneFails) {
  HWND gone = windows_.Create(0);
  ASSERT_TRUE(DestroyWindow(gone));
  // Both calls refuse a destroyed window at once, and the peek below shows that the failed post
  // left nothing behind.
  EXPECT_FALSE(PostMessageW(gone, kPing, 0, 0));
  EXPECT_FALSE(SendMessageW(gone, kPing, 0, 0));
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // A thread message (no window) is queued but dispatches nowhere.
  EXPECT_TRUE(PostMessageW(nullptr, kPing, 3, 0));
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(AsSeen(msg), (SeenMessage{nullptr, kPing, 3, 0}));
  // With no window there is no procedure to call, so the result is 0.
  EXPECT_EQ(DispatchMessageW(&msg), 0);
}

TEST_F(MessageQueueTest, ManyThreadsPostingLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([this, t] {
      // Each message carries its thread's number in wParam and its running count in lParam, which
      // lets the receiver check every thread's order separately.
      for (int i = 0; i < kEach; ++i) PostMessageW(window_, kPing, static_cast<WPARAM>(t), i);
    });
  }
  // The count expected next from each thread. The first message from thread 2 must carry 0, which
  // moves next[2] on to 1, however the threads interleave.
  std::vector<int> next(kThreads, 0);
  // Fetches exactly 4 * 200 = 800 messages while the threads may still be posting. GetMessageW
  // waits when the queue is empty, so no join is needed first, but a lost message would leave it
  // waiting.
  for (int n = 0; n < kThreads * kEach; ++n) {
    MSG msg{};
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    ASSERT_EQ(msg.message, kPing);
    // Each thread's messages arrive in the order it posted them.
    EXPECT_EQ(msg.lParam, next[msg.wParam]++);
  }
  for (std::thread& t : posters) t.join();
}

}  // namespace
