#include "run/driver.h"

#include <utility>

#include "platform/process.h"

namespace {

// Tells the sink of the files the sweep found (listed) since it was last
// told.
void TellFound(Driver* driver, std::size_t listed) {
  if (listed == driver->found_told) return;
  driver->queue.sink->FilesFound(listed - driver->found_told);
  driver->found_told = listed;
}

}  // namespace

bool Interrupted(Driver* driver, Writer* writer) {
  const int signal = InterruptSignal();
  if (signal == 0) return false;
  AbandonWrites(writer);
  driver->result.signal = signal;
  return true;
}

bool NextArrival(Driver* driver, Stages* stages, ScanJob* job) {
  FoundFile found;
  while (NextFound(&stages->arrivals, &found)) {
    TellFound(driver, stages->arrivals.sweep.listed);
    if (Interrupted(driver, &stages->writer)) return false;
    Arrival arrival = MeetFound(&stages->arrivals, found);
    for (const RunNotice& notice : arrival.notices) driver->queue.sink->Notice(notice);
    if (arrival.told) AddSettled(&driver->queue, std::move(arrival.outcome));
    if (!arrival.look) continue;
    *job = ScanJob{};
    job->id = AddPending(&driver->queue, found.shown);
    job->found = std::move(found);
    return true;
  }
  return false;
}

bool TakeMark(Driver* driver, Stages* stages, ScanJob* job, BitmapFile* buffer, bool keep_loaded) {
  if (job->scanned.mark.empty()) return true;
  const PathString mark = std::move(job->scanned.mark);
  job->scanned.mark.clear();
  // Held open, the file could not be written in place to be put back.
  ReleaseBitmapFile(buffer);
  job->folder.reset();
  Arrival arrival = MendMark(&stages->arrivals, job->found, mark);
  if (!arrival.look) {
    Settle(&driver->queue, job->id, std::move(arrival.outcome));
    Settle(&driver->queue, TakeLanded(&stages->writer));
    return false;
  }
  if (arrival.told) AddSettled(&driver->queue, std::move(arrival.outcome));
  job->trouble = ReadThrough(stages, job->found.route, &job->folder, [&](const Folder& where) {
    return ScanFile(where, job->found.name, keep_loaded, buffer, &job->scanned);
  });
  job->scanned.mark.clear();
  return true;
}

void Finish(Driver* driver, Writer* writer) {
  FlushWrites(writer);
  Settle(&driver->queue, TakeLanded(writer));
  // A signal during the last flush still ends the run as it asked.
  if (InterruptSignal() != 0) driver->result.signal = InterruptSignal();
}
