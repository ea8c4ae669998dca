#include "run/palette_files.h"

#include <new>
#include <utility>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/reading.h"
#include "platform/rewrite_batch.h"
#include "run/report_sink.h"

namespace {

// Reads the whole file, open at its start, into *bytes: kTooLarge past
// kMostPaletteFileBytes. 0, or -1 with error set.
int ReadWhole(NativeFile file, std::vector<std::uint8_t>* bytes, FileError* error) {
  std::uint8_t piece[64 * 1024];
  for (;;) {
    const long long got = ReadSome(file, piece, sizeof piece, error);
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (bytes->size() + static_cast<std::size_t>(got) > kMostPaletteFileBytes) {
      *error = FileError{FileProblem::kTooLarge};
      return -1;
    }
    try {
      bytes->insert(bytes->end(), piece, piece + got);
    } catch (const std::bad_alloc&) {
      *error = FileError{FileProblem::kTooLarge};
      return -1;
    }
  }
}

void LoadOne(PaletteFileJob* job) {
  PathKind kind;
  FileError error;
  if (OpenPath(job->path.c_str(), &kind, &job->folder, &job->name, &error) != 0) {
    job->result = PaletteFileResult::kFailed;
    job->error = error;
    return;
  }
  // Whatever keeps a palette file named from being read as one fails it:
  // its set's files are then left as they are, and it out of step with them.
  job->result = PaletteFileResult::kFailed;
  if (kind == PathKind::kFolder) {
    job->error = FileError{FileProblem::kNotRegular};
    return;
  }
  OwnedFile file;
  if (OpenForReading(job->folder, job->name, &file, &job->stamp, &error) == 0 &&
      job->stamp.size > kMostPaletteFileBytes) {
    error = FileError{FileProblem::kTooLarge};
  }
  if (error.problem != FileProblem::kNone || ReadWhole(file.get(), &job->bytes, &error) != 0) {
    job->error = error;
    job->bytes.clear();
    return;
  }
  file.reset();
  PaletteFileProblem why = PaletteFileProblem::kNone;
  if (ParsePaletteFile(job->bytes.data(), job->bytes.size(), &job->palette, &why) != 0) {
    job->verdict = why == PaletteFileProblem::kDamaged ? PaletteFileVerdict::kDamaged
                                                       : PaletteFileVerdict::kUnknownFormat;
    return;
  }
  job->result = PaletteFileResult::kLeftAlone;
  job->parsed = true;
}

// The order that takes the entries of file to the new palette of plan:
// order[new slot] = the entry of file that holds the colour plan moves
// there, each entry taken once; entries left over follow in their order
// into the slots no pixel uses. false when some colour a pixel uses is in
// no entry of file, or file has another number of entries: it is not a
// palette of plan's files.
bool OrderFor(const PaletteFile& file, const SlotPlan& plan, PaletteOrder* order) {
  const std::size_t entries = plan.entry_count;
  if (file.colors.size() != entries) return false;
  const std::vector<PaletteColor> before = ColorsOfEntries(plan.before.data(), entries, plan.entry_size);
  std::vector<bool> taken(entries, false);
  std::vector<bool> used(entries, false);
  for (std::size_t slot = 0; slot < entries; ++slot) {
    const std::size_t old = plan.order[slot];
    if (plan.counts[old] == 0) continue;
    // The same entry of file, when it holds the colour, so that a file
    // whose entries are the bitmap's keeps the bitmap's order.
    std::size_t at = old < entries && !taken[old] && file.colors[old] == before[old] ? old : entries;
    for (std::size_t k = 0; at == entries && k < entries; ++k) {
      if (!taken[k] && file.colors[k] == before[old]) at = k;
    }
    if (at == entries) return false;
    taken[at] = true;
    used[slot] = true;
    (*order)[slot] = static_cast<std::uint8_t>(at);
  }
  std::size_t next = 0;
  for (std::size_t slot = 0; slot < entries; ++slot) {
    if (used[slot]) continue;
    while (taken[next]) ++next;
    taken[next] = true;
    (*order)[slot] = static_cast<std::uint8_t>(next);
  }
  return true;
}

bool SameMatch(const PaletteMatch& a, std::size_t set, const PaletteOrder& order,
               const std::vector<PaletteColor>& after, std::size_t entries) {
  if (a.set != 0 || set != 0) return a.set == set;
  // Two files alone that got the same order and palette: either gives the
  // palette file the same bytes.
  for (std::size_t slot = 0; slot < entries; ++slot) {
    if (a.order[slot] != order[slot]) return false;
  }
  return a.after == after;
}

}  // namespace

PaletteFileRun LoadPaletteFiles(const std::vector<const PathChar*>& paths) {
  PaletteFileRun run;
  for (const PathChar* path : paths) {
    PaletteFileJob job;
    job.path = path;
    LoadOne(&job);
    run.jobs.push_back(std::move(job));
  }
  return run;
}

bool AllPaletteFilesRead(const PaletteFileRun& run) {
  for (const PaletteFileJob& job : run.jobs) {
    if (!job.parsed) return false;
  }
  return true;
}

bool WantsMatches(const PaletteFileRun& run) {
  for (const PaletteFileJob& job : run.jobs) {
    if (job.parsed) return true;
  }
  return false;
}

void NoteRunFile(PaletteFileRun* run, const PathString& path, std::size_t set, const SlotPlan& plan) {
  const std::size_t entry_count = plan.entry_count;
  for (PaletteFileJob& job : run->jobs) {
    // By the rule of a set's members: every colour the files use, in any
    // entry, so that a palette file left behind by a run stopped after the
    // bitmaps is put in step by the next.
    PaletteOrder order{};
    if (!job.parsed || !OrderFor(job.palette, plan, &order)) continue;
    const std::vector<PaletteColor> colors = ColorsOfEntries(plan.palette.data(), entry_count, plan.entry_size);
    bool known = false;
    for (const PaletteMatch& match : job.matches) {
      known = known || SameMatch(match, set, order, colors, entry_count);
    }
    if (!known) job.matches.push_back({set, path, order, colors});
  }
}

void NoteBrokenSet(PaletteFileRun* run, std::size_t set, const PathString& path) {
  run->broken_sets.emplace(set, path);
}

void FinishPaletteFiles(PaletteFileRun* run, bool check_only) {
  RewriteBatch batch;
  std::vector<std::vector<std::uint8_t>> written(run->jobs.size());
  for (std::size_t id = 0; id < run->jobs.size(); ++id) {
    PaletteFileJob& job = run->jobs[id];
    if (!job.parsed) continue;
    // Left out of step with the bitmaps unless it is rewritten: a failure.
    job.result = PaletteFileResult::kFailed;
    if (job.matches.empty()) {
      job.verdict = PaletteFileVerdict::kNoMatch;
      continue;
    }
    if (job.matches.size() > 1) {
      job.verdict = PaletteFileVerdict::kSeveralMatches;
      continue;
    }
    const PaletteMatch& match = job.matches.front();
    const auto broken = run->broken_sets.find(match.set);
    if (match.set != 0 && broken != run->broken_sets.end()) {
      job.verdict = PaletteFileVerdict::kSetNotSorted;
      job.not_sorted = broken->second;
      continue;
    }
    written[id] = WritePaletteFile(job.bytes.data(), job.bytes.size(), job.palette, match.after, match.order);
    if (written[id] == job.bytes) {
      job.result = PaletteFileResult::kInOrder;
      continue;
    }
    if (check_only) {
      job.result = PaletteFileResult::kWouldSort;
      continue;
    }
    // Until its result comes, a rewrite counts as failed: a batch that
    // never gives one changed nothing.
    job.result = PaletteFileResult::kFailed;
    OwnedFile closed;  // opened again, and checked against the stamp
    AddRewrite(&batch, id, job.folder, job.name, job.stamp, &closed,
               BytesInMemory(written[id].data(), written[id].size()));
  }
  FlushBatch(&batch);
  for (const RewriteResult& result : batch.results) {
    PaletteFileJob& job = run->jobs[result.id];
    if (Succeeded(result)) {
      job.result = PaletteFileResult::kSorted;
      continue;
    }
    job.error = result.error;
    job.landing = result.landing;
    job.kept = result.kept;
    job.result = result.error.problem == FileProblem::kReadOnly ? PaletteFileResult::kLeftAlone
                                                                : PaletteFileResult::kFailed;
  }
}
