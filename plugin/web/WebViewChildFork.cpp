#include "plugin/web/WebViewChildFork.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace pelmo {
namespace {

std::atomic<int> viewsBeingMade{0};
std::atomic<bool> endsOnTerm{false};

extern "C" void endChildOnTerm(int signal) { ::_exit(128 + signal); }

// Runs in every child forked from the host while the handler is registered; only children forked
// while a view is being made are changed. Only async-signal-safe calls.
extern "C" void adjustForkedChild() {
  if (viewsBeingMade.load() == 0) return;
  struct sigaction action {};
  action.sa_handler = endChildOnTerm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  endsOnTerm.store(true);
}

}  // namespace

WebViewChildFork::WebViewChildFork() {
  // Once per module load; the C library drops the handler when the module is unloaded.
  static const bool registered = ::pthread_atfork(nullptr, nullptr, &adjustForkedChild) == 0;
  (void)registered;
  viewsBeingMade.fetch_add(1);
}

WebViewChildFork::~WebViewChildFork() { viewsBeingMade.fetch_sub(1); }

bool webViewChildEndsOnTerm() { return endsOnTerm.load(); }

}  // namespace pelmo
