#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "files/mapped_bytes.h"

namespace romcarve {

namespace {

struct Guard {
  const char* from = nullptr;
  const char* to = nullptr;
  volatile std::sig_atomic_t lost = 0;  // set by the handler
};

// Each thread's own guard, reached from the handler without a call into the dynamic loader.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Guard* active_guard = nullptr;

struct sigaction previous_action {};
std::uintptr_t page_size = 4096;

// A touch of a mapped page that the file no longer holds: a page of zeros takes its place, the
// touch goes on over it, and the guard tells the toucher afterwards. No jump out of the code that
// was running, so nothing it holds is skipped.
extern "C" void OnBusError(int signal_number, siginfo_t* info, void* context) {
  Guard* const guard = active_guard;
  const char* const at = static_cast<const char*>(info->si_addr);
  if (guard != nullptr && info->si_code > 0 && at >= guard->from && at < guard->to) {
    const char* const page = at - (reinterpret_cast<std::uintptr_t>(at) & (page_size - 1));
    // The pages are ours, mapped read-only: nothing writes through them.
    void* zeros = ::mmap(const_cast<char*>(page), page_size, PROT_READ,
                         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros != MAP_FAILED) {
      guard->lost = 1;
      return;
    }
  }
  // Not a touch of ours: what would have happened without this handler.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    previous_action.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous_action.sa_handler == SIG_IGN) return;
  if (previous_action.sa_handler != SIG_DFL) {
    previous_action.sa_handler(signal_number);
    return;
  }
  ::signal(signal_number, SIG_DFL);
  // A fault happens again on return, and now ends the process; a sent signal is sent again.
  if (info->si_code <= 0) ::raise(signal_number);
}

bool Install() {
  page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGBUS, &action, &previous_action);
  return true;
}

// Once for the process, by whichever thread touches a mapping first.
void InstallOnce() { [[maybe_unused]] static const bool installed = Install(); }

// Arms the calling thread's guard while it lives.
class Armed {
 public:
  Armed(const void* from, std::size_t size) noexcept : outer_(active_guard) {
    guard_.from = static_cast<const char*>(from);
    guard_.to = guard_.from + size;
    active_guard = &guard_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
  ~Armed() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    active_guard = outer_;
  }
  [[nodiscard]] bool lost() const noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return guard_.lost != 0;
  }

 private:
  Guard guard_;
  Guard* outer_;
};

}  // namespace

bool TouchMapped(const void* from, std::size_t size, void (*touch)(void*), void* context) {
  InstallOnce();
  const Armed armed(from, size);
  touch(context);
  return !armed.lost();
}

bool CopyMapped(void* to, const void* from, std::size_t size) {
  InstallOnce();
  const Armed armed(from, size);
  std::memcpy(to, from, size);
  return !armed.lost();
}

}  // namespace romcarve
