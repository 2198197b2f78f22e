// Makes every write that reaches beyond a number of bytes of a file fail, as a full or failing
// disk would, for as long as the object lives.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace sabrel::test {

class WriteLimit {
 public:
  explicit WriteLimit(rlim_t limit) {
    m_signal = std::signal(SIGXFSZ, SIG_IGN);  // fail the write instead of ending the process
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    struct rlimit lowered = m_old;
    lowered.rlim_cur = limit;
    m_ok = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~WriteLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_signal);
  }
  bool ok() const { return m_ok; }

 private:
  struct rlimit m_old {};
  void (*m_signal)(int) = nullptr;
  bool m_ok = false;
};

}  // namespace sabrel::test
