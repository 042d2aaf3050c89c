// SPDX-License-Identifier: MIT
// Measures how responsive the window stays while it makes a MOX file as a new file:
// a timer on the window's thread ticks every 50 ms, and the gaps between its ticks
// are recorded while the Make button's work runs. For comparison it then runs the
// same operation directly on the window's thread, as the window once did.
//
//   qt_responsiveness FILE      FILE: a large file; FILE.mox must not exist
//
// CANCEL=N (N > 0) measures the cancel instead: N times, Make as a new file starts,
// and once its progress shows 취소 is clicked at a different point of the copy; it
// prints how long the window took from the click until it was idle again, and
// whether anything was left behind.
//
// WINDOW_THREAD_FIRST=1 runs the comparison first: the first copy in a process can
// be slower (fresh page cache pages), so both orders are worth a look.
//
// Not a test: it prints what it measured and asserts nothing about time. The .mox
// files it makes are removed again.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "window/qt/application.h"
#include "window/qt/gradient_controls.h"
#include "window/qt/main_window.h"

using namespace mox::qt;

namespace mox::bench {

namespace {

// Records the gaps between the ticks of a 50 ms timer.
class Ticker {
 public:
  Ticker() {
    timer_.setInterval(50);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      gaps_.push_back(static_cast<double>(clock_.nsecsElapsed()) / 1e6);
      clock_.restart();
    });
  }
  void Start() {
    gaps_.clear();
    clock_.start();
    timer_.start();
  }
  void Stop() {
    timer_.stop();
    gaps_.push_back(static_cast<double>(clock_.nsecsElapsed()) / 1e6);  // the time since the last tick
  }
  void Print(const char* what, double seconds) const {
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    const double longest = sorted.empty() ? 0 : sorted.back();
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    std::printf("%-32s %7.2f s, %5zu ticks, gaps: median %6.1f ms, 99th percentile %7.1f ms, longest %7.1f ms\n", what,
                seconds, gaps_.size(), median, p99, longest);
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  std::vector<double> gaps_;
};

}  // namespace

}  // namespace mox::bench

using namespace mox::bench;

int main(int argc, char** argv) {
  mox::io::PrepareProcess();
  TApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: qt_responsiveness FILE\n");
    return 2;
  }
  const std::filesystem::path file = std::filesystem::absolute(argv[1]);
  std::filesystem::path mox = file;
  mox += ".mox";
  std::printf("%s: %.2f GiB\n", file.c_str(), static_cast<double>(std::filesystem::file_size(file)) / (1 << 30));

  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  form.RbRadioButton2->setChecked(true);
  Ticker ticker;

  // The same operation on the window's thread, started from the event loop as a click was.
  auto onWindowThread = [&] {
    bool done = false, ok = false;
    ticker.Start();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, [&] {
      ok = mox::MakeMoxFile(file, false);
      done = true;
    });
    while (!done) QTest::qWait(5);
    ticker.Stop();
    ticker.Print("Make on the window's thread:", static_cast<double>(clock.nsecsElapsed()) / 1e9);
    std::printf("  %s\n", ok ? "SUCCESS!" : "FAILED!");
    std::filesystem::remove(mox);
  };
  if (const int cancels = qEnvironmentVariableIntValue("CANCEL"); cancels > 0) {
    std::vector<double> waits;
    for (int i = 0; i < cancels; ++i) {
      form.MakeDropFileList({file});
      form.btnMake->click();
      while (form.Busy() && !form.btnCancel->isVisible()) QTest::qWait(1);
      // Each cancel at another point of the copy.
      QTest::qWait(10 + 53 * i);
      if (!form.Busy()) {
        std::filesystem::remove(mox);  // done before the click
        break;
      }
      QElapsedTimer clock;
      clock.start();
      form.btnCancel->click();
      while (form.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      waits.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      std::printf("cancel %2d: %7.1f ms, status \"%s\", %s left behind\n", i + 1, waits.back(),
                  qPrintable(form.LabelSuccess->text()), std::filesystem::exists(mox) ? "FILE.mox" : "nothing");
      std::filesystem::remove(mox);
    }
    std::sort(waits.begin(), waits.end());
    if (!waits.empty())
      std::printf("cancel: median %.1f ms, longest %.1f ms over %zu\n", waits[waits.size() / 2], waits.back(),
                  waits.size());
    return 0;
  }
  if (qEnvironmentVariableIsSet("WINDOW_THREAD_FIRST")) onWindowThread();

  // The window: Make runs on its own thread.
  form.MakeDropFileList({file});
  int barUpdates = 0;
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&] { ++barUpdates; });
  QElapsedTimer clock;
  ticker.Start();
  clock.start();
  form.btnMake->click();
  while (form.Busy()) QTest::qWait(5);
  ticker.Stop();
  ticker.Print("Make on its own thread:", static_cast<double>(clock.nsecsElapsed()) / 1e9);
  std::printf("  status %s, progress bar updates %d\n", qPrintable(form.LabelSuccess->text()), barUpdates);
  std::filesystem::remove(mox);

  if (!qEnvironmentVariableIsSet("WINDOW_THREAD_FIRST")) onWindowThread();
  return 0;
}
