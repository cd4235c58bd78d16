// What a driver request costs the user-interface thread: on a thread with a present hook every
// request goes through CallPresenting, which runs it beside the thread while the thread presents.
// Two contenders, taking turns in an order drawn afresh every round:
//   direct      the request called on the thread itself (what a thread without a hook does)
//   presenting  the same request through CallPresenting
// Two ways of asking:
//   back to back  requests one after another (a slider dragged: one request a step)
//   paced         one request after an idle millisecond, the request thread gone quiet again
// Every request is checked: its result, that the caller's last error reached the driver, that the
// driver's came back, and that it ran where the contender says. A contender that fails ends the
// run with exit status 1. The extra cost of a request (presenting minus direct) is printed as the
// minimum, median and maximum over the rounds.
//
//   build/bench/ocularo_bench_ui_requests [rounds] [requests a round, back to back]

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/blocking_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kDriverLeaves = 1234;  // the last error the request leaves behind
constexpr DWORD kAnswer = 77;          // what the request returns

std::atomic<int> g_presents{0};
void CountPresent() { g_presents.fetch_add(1, std::memory_order_relaxed); }

// The request: a few words in, a few out, as a feature change is.
struct Request {
  DWORD caller_error = 0;
  std::thread::id ran_on;
  DWORD value = 0;
  DWORD operator()() {
    caller_error = GetLastError();
    ran_on = std::this_thread::get_id();
    value = value * 3 + 1;
    SetLastError(kDriverLeaves);
    return kAnswer;
  }
};

enum Contender { kDirect = 0, kPresenting = 1 };
const char* const kNames[] = {"direct", "presenting"};

// Runs one request the contender's way and checks it; false when it went wrong.
bool AskOnce(Contender who, Request& request, const std::function<DWORD()>& call, DWORD tag) {
  SetLastError(tag);
  const DWORD result = who == kDirect ? call() : platform::CallPresenting(call);
  const bool beside = request.ran_on != std::this_thread::get_id();
  if (result != kAnswer || GetLastError() != kDriverLeaves || request.caller_error != tag ||
      beside != (who == kPresenting)) {
    fprintf(stderr, "%s: request %u went wrong (result %u, last error %u, driver saw %u, %s)\n", kNames[who],
            static_cast<unsigned>(tag), static_cast<unsigned>(result), static_cast<unsigned>(GetLastError()),
            static_cast<unsigned>(request.caller_error), beside ? "ran beside" : "ran on the caller");
    return false;
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintSpread(const char* what, const std::vector<double>& v) {
  printf("%-40s min %8.3f  median %8.3f  max %8.3f\n", what, *std::min_element(v.begin(), v.end()), Median(v),
         *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
  const int requests = argc > 2 ? std::max(1, atoi(argv[2])) : 10000;
  constexpr int kPaced = 200;  // requests a contender a round, paced

  platform::SetPresentHook(&CountPresent);
  Request request;
  const std::function<DWORD()> call = std::ref(request);
  std::mt19937 random(std::random_device{}());
  std::array<Contender, 2> order = {kDirect, kPresenting};
  DWORD tag = 1;

  // A first request, not measured: whatever is made once is made here.
  if (!AskOnce(kPresenting, request, call, tag++)) return 1;

  std::vector<double> extra_back_to_back, extra_paced, rate[2];
  for (int round = 0; round < rounds; ++round) {
    // Back to back.
    double us_per_request[2] = {0, 0};
    std::shuffle(order.begin(), order.end(), random);
    for (Contender who : order) {
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < requests; ++i) {
        if (!AskOnce(who, request, call, tag++)) return 1;
      }
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      us_per_request[who] = us / requests;
      rate[who].push_back(requests / us * 1e6);
    }
    extra_back_to_back.push_back(us_per_request[kPresenting] - us_per_request[kDirect]);

    // Paced: each pair of requests in an order drawn afresh, each after an idle millisecond.
    std::vector<double> paced[2];
    for (int i = 0; i < kPaced; ++i) {
      std::shuffle(order.begin(), order.end(), random);
      for (Contender who : order) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point start = Clock::now();
        if (!AskOnce(who, request, call, tag++)) return 1;
        paced[who].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
    extra_paced.push_back(Median(paced[kPresenting]) - Median(paced[kDirect]));
  }
  platform::SetPresentHook(nullptr);

  printf("%d rounds; back to back %d requests a contender a round, paced %d (1 ms apart)\n", rounds, requests,
         kPaced);
  PrintSpread("direct, requests/s", rate[kDirect]);
  PrintSpread("presenting, requests/s", rate[kPresenting]);
  PrintSpread("extra us a request, back to back", extra_back_to_back);
  PrintSpread("extra us a request, paced (medians)", extra_paced);
  printf("presents while asking: %d\n", g_presents.load());
  return 0;
}
