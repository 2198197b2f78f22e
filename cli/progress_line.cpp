/*
 * Keeps one line on stderr that is drawn over itself while a file is rewritten. Begin sets the
 * label and the clock, Update passes on new figures, and Draw leaves out redraws that would show
 * nothing new. Clear must come before other output to the terminal, which would otherwise land in
 * the same row.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

std::size_t TerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

void CProgressLine::Begin(int index, int total, const std::string& name) {
  if (!m_enabled) return;
  Clear();
  m_label = "[" + std::to_string(index) + "/" + std::to_string(total) + "] " + name;
  m_percent = 0.0;
  m_bytes = 0;
  m_started = std::chrono::steady_clock::now();
  m_drawnPercent = -1;
  Draw(true);
}

void CProgressLine::Update(double percent, std::uint64_t bytes) {
  if (!m_enabled) return;
  m_percent = percent;
  m_bytes = bytes;
  Draw(false);
}

void CProgressLine::Clear() {
  if (!m_enabled || !m_shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  m_shown = false;
}

void CProgressLine::Draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // Cut, not rounded, so 99.9 still shows as 99.
  const int percent = static_cast<int>(m_percent);
  // Called for every few pictures; redraw only when the figure changed or now and then.
  if (!force && percent == m_drawnPercent && now - m_drawn < std::chrono::milliseconds(200)) {
    return;
  }
  m_drawn = now;
  m_drawnPercent = percent;

  const double seconds = std::chrono::duration<double>(now - m_started).count();
  // m_bytes is the size of the whole file: 50 percent of 200 MiB after 4 seconds gives 25.0 MiB/s.
  const double done = static_cast<double>(m_bytes) * m_percent / 100.0;
  char figures[64];
  if (seconds > 0.05) {
    std::snprintf(figures, sizeof figures, "  %3d%%  %.1f MiB/s", percent,
                  done / seconds / (1024.0 * 1024.0));
  } else {
    std::snprintf(figures, sizeof figures, "  %3d%%", percent);
  }
  std::string label = m_label;
  const std::size_t width = TerminalWidth();
  // One column stays free so that the line does not wrap, after which \r would no longer reach its
  // start. With 80 columns and figures of 20, room is 59.
  const std::size_t room =
      width > std::string(figures).size() + 1 ? width - std::string(figures).size() - 1 : 0;
  if (label.size() > room) {
    // Keep the end of the path: the file name matters more than the folders.
    label = room > 3 ? "..." + label.substr(label.size() - (room - 3)) : label.substr(0, room);
  }
  std::fprintf(stderr, "\r%s%s\033[K", label.c_str(), figures);
  std::fflush(stderr);
  m_shown = true;
}
