// How a pass, or a whole run over a base, ended: a value the front end
// gets back and ends the run with, in one place of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/errors.h"
#include "stamp/sites.h"

namespace stamp {

class TempCopy;

// A failed step, with what it leaves on disk.
struct PassFailure {
  fs::Failure Code = 0;
  stamp::Site Site{};
  std::string Directory;  // the pass directory as this system names it
  std::string File;       // the record file in progress, or empty
  std::string Temp;       // its temporary name
  bool CopyHoldsRecords = false;  // Temp holds every record of File
  bool TempStands = false;  // File kept its name: Temp was taken already
  bool NotWritable = false;  // File kept its name: the run may not write it
  // For a partial last record: the length that keeps every whole one.
  std::int64_t WholeBytes = -1;
  std::string Reason;  // why, where no system error says it
  // Further temporary copies left, of files rewritten but not yet proven
  // on stable storage, each with every old record of its file.
  int OtherCopies = 0;
};

struct [[nodiscard]] PassEnd {
  enum class How {
    Done,
    Failed,  // Failure says where, and what it left
    Broken,  // a break between two files, every file before it finished
  };
  How Ended = How::Done;
  PassFailure Failure;
  // The file in progress at the failure, its descriptors held open: kept
  // to the run's end, so that a failed run closes nothing before it ends.
  std::shared_ptr<TempCopy> Kept;
  // The files of a group whose finish failed, held open the same way: their
  // new files still leased, their copies not closed.
  std::vector<std::shared_ptr<TempCopy>> KeptGroup;

  bool Done() const { return Ended == How::Done; }
  bool Failed() const { return Ended == How::Failed; }
  bool Broken() const { return Ended == How::Broken; }
};

}  // namespace stamp
