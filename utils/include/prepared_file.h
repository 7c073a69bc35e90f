// A file replaced in two steps, for a writer that flushes another file of
// the same file system in between. Each flush of a journalling file system
// is a journal commit of its own, the slowest thing a run does on a disk;
// prepared this way, the other file's flush carries these bytes too, and
// the commit's own flush finds nothing left to write.
#pragma once

#include <string>
#include <string_view>

#include "stationutils.h"
#include "unique_fd.h"

namespace station {

class prepared_replacement {
 public:
  // Writes the bytes to a temporary file beside the name, as replace_file
  // does, and hands them to the disk at once (writeback started, not waited
  // for). The name is not touched yet.
  prepared_replacement(const char* path, std::string_view bytes,
                       file_kind kind = file_kind::table);
  prepared_replacement(const prepared_replacement&) = delete;
  prepared_replacement& operator=(const prepared_replacement&) = delete;
  // Dropped before commit (a run that stopped short), the temporary file is
  // removed and the name keeps its old content.
  ~prepared_replacement();

  // Flushes the bytes and renames them over the name: a crash or power cut
  // leaves the old content or the new, never a cut file. What went wrong,
  // in preparing or here, as replace_file_with_error says it. Once only.
  [[nodiscard]] replace_outcome commit();

 private:
  friend replace_outcome replace_file_with_error(const char*, std::string_view,
                                                 file_kind);
  enum class writeback { start, with_commit };
  prepared_replacement(const char* path, std::string_view bytes,
                       file_kind kind, writeback when);
  void remove_temp();
  replace_outcome fail(int error);

  std::string final_path_;
  std::string temp_path_;  // empty when there is no temporary file to remove
  unique_fd fd_;
  replace_outcome outcome_;
};

// create_configstat in two steps: the status file's line for the counts,
// prepared; commit() puts it in place.
prepared_replacement prepare_configstat(const configstat_counts& counts);

}  // namespace station
