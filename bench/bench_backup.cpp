// One backup or restore of the backup tool's core, for backup_bench.sh: prints the time it took and
// the process's peak resident memory.
//   bench_backup backup|restore FOLDER FILE
// FOLDER holds dbconfig.txt and qorbackup.sql.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "backup/backup_core.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "backup") != 0 && std::strcmp(argv[1], "restore") != 0)) {
    std::fprintf(stderr, "usage: bench_backup backup|restore FOLDER FILE\n");
    return 2;
  }
  std::string folder = argv[2];
  if (folder.empty() || folder.back() != '/') folder += '/';
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  std::string message;
  unsigned long long lines = 0;
  if (std::strcmp(argv[1], "backup") == 0) {
    const qor::BackupOutcome outcome = qor::BackupDatabase(folder, argv[3]);
    ok = outcome.ok;
    message = outcome.message;
    lines = outcome.rows;
  } else {
    const qor::RestoreOutcome outcome = qor::RestoreDatabase(folder, argv[3]);
    ok = outcome.ok;
    message = outcome.message;
    lines = outcome.run;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s lines=%llu seconds=%.3f peak_rss_kb=%ld ok=%d\n", argv[1], lines, seconds, usage.ru_maxrss, ok ? 1 : 0);
  if (!ok) std::fprintf(stderr, "%s\n", message.c_str());
  return ok ? 0 : 1;
}
