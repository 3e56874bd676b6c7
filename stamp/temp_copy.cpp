#include "stamp/temp_copy.h"

#include <utility>

#include "fs/guard.h"
#include "fs/survey.h"
#include "stamp/journal.h"
#include "stamp/pass.h"

namespace stamp {


std::string TempName(std::string_view name) {
  auto dot = name.find('.');
  return std::string(name.substr(0, dot == std::string_view::npos ? name.size()
                                                                  : dot + 1)) +
         (dot == std::string_view::npos ? ".TMP" : "TMP");
}

TempCopy::TempCopy(std::shared_ptr<const fs::Directory> directory, const fs::FoundEntry& entry,
                   const PassFailure& where)
    : directory_(std::move(directory)), entry_(entry), temp_(TempName(entry.Name)),
      where_(where) {
  where_.File = entry.Name;
  where_.Temp = temp_;
  where_.CopyHoldsRecords = false;
  where_.TempStands = false;
  where_.NotWritable = false;
}

bool TempCopy::Failed(fs::Failure code, Site site) {
  where_.Code = code;
  where_.Site = site;
  return false;
}

std::optional<TempCopy::Named> TempCopy::TakeName(const fs::OwnershipRights* owners) {
  // Refused before it is touched: the board's user would lose the file.
  if (owners != nullptr) {
    if (const fs::Ownership can = owners->Keepable(entry_); !can.All()) {
      where_.Reason = OwnershipLost(entry_, can) + " could not be kept";
      Failed(fs::code::kAccessDenied, Site::RenameToTemp);
      return std::nullopt;
    }
  }
  // A file whose rights keep the run from writing it keeps its name:
  // looked at before the rename, as the command line's look does, and
  // reported at the copy's open, where it would have stopped the run. What
  // the rename itself meets (a read-only medium, another process's hold) is
  // its own.
  if (const fs::Failure failure = fs::CanReadAndWrite(*directory_, entry_.Name);
      failure != 0 && fs::RefusedByItsRights(failure)) {
    where_.NotWritable = true;
    Failed(failure, Site::OpenTempCopy);
    return std::nullopt;
  }
  // Nobody else may have the file open when it takes its temporary name.
  // The hold's open is the copy's: a failure of it is the copy's open's.
  if (const fs::Failure held = fs::FileHold::Take(*directory_, entry_.Name, hold_)) {
    Failed(held, held == fs::code::kSharingViolation ? Site::RenameToTemp : Site::OpenTempCopy);
    return std::nullopt;
  }
  if (const fs::Failure renamed = hold_.Rename(temp_)) {
    // A copy left by a run cut short: the file keeps its name.
    where_.TempStands = renamed == fs::code::kAccessDenied && fs::NameTaken(*directory_, temp_);
    Failed(renamed, Site::RenameToTemp);
    return std::nullopt;
  }
  where_.CopyHoldsRecords = true;
  // Known again before the new file exists, so that the new file is made
  // like the copy as it is, not as it was listed.
  if (const fs::Failure failure = hold_.OpenCopy(copy_, began_)) {
    Failed(failure, Site::OpenTempCopy);
    return std::nullopt;
  }
  const bool listed = began_.Regular && began_.Device == entry_.Device &&
                      began_.Inode == entry_.Inode;
  if (!listed) {
    Failed(fs::code::kAccessDenied, Site::OpenTempCopy);
    return std::nullopt;
  }
  return Named();
}

fs::FoundEntry TempCopy::LikeCopy() const {
  fs::FoundEntry like = entry_;
  like.Mode = began_.Mode;
  like.Owner = began_.Owner;
  like.Group = began_.Group;
  return like;
}

std::optional<TempCopy::Made> TempCopy::MakeNew(Named, const fs::OwnershipRights& here,
                                                bool refuse_lost, fs::Ownership& kept) {
  const fs::FoundEntry like = LikeCopy();
  if (const fs::Failure failure = fs::File::Create(*directory_, entry_.Name, like, fresh_, &kept)) {
    Failed(failure, Site::CreateNewFile);
    return std::nullopt;
  }
  // Not as foreseen (a network file system's own rules, say): stopped
  // here, the copy keeping every record and every right.
  if (!kept.All() && refuse_lost) {
    where_.Reason = OwnershipLost(like, kept) + " could not be kept";
    Failed(fs::code::kAccessDenied, Site::KeepRights);
    return std::nullopt;
  }
  // Another process that opens the file by name waits until it is complete.
  if (const fs::Failure failure = fresh_.TakeWriteLease()) {
    Failed(failure, Site::CreateNewFile);
    return std::nullopt;
  }
  if (const fs::Failure failure = fresh_.KeepRightsOf(copy_, here.GivesAcl())) {
    Failed(failure, Site::KeepRights);
    return std::nullopt;
  }
  return Made();
}

bool TempCopy::Finish(Made, std::int64_t written) {
  written_ = written;
  if (const fs::Failure failure = fresh_.KeepRemainingFlags()) {
    return Failed(failure, Site::KeepRights);
  }
  return true;
}

void CopyGroup::Add(std::shared_ptr<TempCopy> copy) {
  // Its flush, and every step after, wait for the group's end; the device
  // may start on the data meanwhile.
  helpers_->StartWriteback(copy->fresh_);
  files_.push_back(std::move(copy));
}

bool TempCopy::PutBack(Made) {
  // An open of the new file since may have been a writer's.
  const fs::Failure failure = fresh_.LeaseIntact() ? hold_.PutBack(entry_.Name, fresh_)
                                                   : fs::Failure(fs::code::kSharingViolation);
  if (failure != 0) return Failed(failure, Site::EraseTempCopy);
  where_.CopyHoldsRecords = false;
  return true;
}

// On the group's end the new files are flushed side by side, each by its
// own fsync (its rights with its data), then the directory once, and only then are the copies
// erased: on a slow disk the flushes are waited for together instead of
// one after another.
bool CopyGroup::Commit(PassFailure& failure, CopyLeft left) {
  Files files = std::move(files_);
  files_.clear();
  const std::size_t put_back = std::exchange(put_back_, 0);
  if (files.empty()) {
    if (put_back == 0) return true;
    if (fs::Failure code = directory_->Sync()) {
      failure = put_back_where_;
      failure.Code = code;
      failure.Site = Site::SyncDirectory;
      failure.CopyHoldsRecords = false;
      return false;
    }
    if (journal_ != nullptr && left == CopyLeft::None && put_back == named_) {
      journal_->EndGroup(*kind_);
    }
    return true;
  }
  std::vector<bool> unopened;
  std::size_t erased = 0;
  std::optional<Stop> stop = SyncFiles(files);
  if (!stop) stop = CloseFiles(files, unopened);
  if (!stop) {
    if (fs::Failure code = directory_->Sync()) stop = Stop{0, code, Site::SyncDirectory};
  }
  if (!stop) stop = EraseCopies(files, unopened, erased);
  if (stop) {
    failure = files[stop->file]->where_;
    failure.Code = stop->code;
    failure.Site = stop->site;
    failure.CopyHoldsRecords = true;
    failure.OtherCopies = static_cast<int>(files.size() - 1 - erased);
    unproven_ = std::move(files);
    return false;
  }
  if (journal_ != nullptr && left == CopyLeft::None && files.size() + put_back == named_) {
    journal_->EndGroup(*kind_);
  }
  return true;
}

// The journal's old dates of these files go to stable storage with them:
// one more descriptor in the group's flush.
std::optional<CopyGroup::Stop> CopyGroup::SyncFiles(const Files& files) {
  std::vector<fs::File*> fresh;
  fresh.reserve(files.size() + 1);
  for (const auto& file : files) fresh.push_back(&file->fresh_);
  fs::File* journal_file = journal_ != nullptr ? journal_->ForGroupFlush() : nullptr;
  if (journal_file != nullptr) fresh.push_back(journal_file);
  std::vector<fs::Failure> synced;
  helpers_->SyncTogether(fresh, synced);
  if (journal_file != nullptr) {
    journal_->GroupFlushed(synced.back());
    synced.pop_back();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (synced[i] != 0) return Stop{i, synced[i], Site::SyncNewFile};
  }
  return std::nullopt;
}

// Whether each copy's lease is unbroken is read before the closes let go of
// the leases and let waiting opens in. Only a writer breaks the copy's; any
// open breaks the new file's, and what the run left there is told instead.
std::optional<CopyGroup::Stop> CopyGroup::CloseFiles(const Files& files,
                                                     std::vector<bool>& unopened) {
  unopened.assign(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    TempCopy& file = *files[i];
    unopened[i] = file.copy_.LeaseIntact();
    if (fs::Failure code = file.fresh_.Facts(file.left_)) return Stop{i, code, Site::CloseNewFile};
    if (fs::Failure code = file.fresh_.Close()) return Stop{i, code, Site::CloseNewFile};
    if (fs::Failure code = file.copy_.Close()) return Stop{i, code, Site::CloseTempCopy};
  }
  return std::nullopt;
}

// A file system kept in memory frees a small file's pages at once, sooner
// than a thread would be handed them; a large one's, and any file's on a
// disk that discards what is freed, wait out of the run's way.
std::size_t CopyGroup::FreedLater(const TempCopy& file) const {
  constexpr std::int64_t kFreedAtOnceInMemory = std::int64_t{1} << 20;
  return helpers_->InMemory() && file.began_.Size < kFreedAtOnceInMemory ? 0 : freed_later_;
}

// Nothing is erased that another process may have written to.
std::optional<CopyGroup::Stop> CopyGroup::EraseCopies(const Files& files,
                                                      const std::vector<bool>& unopened,
                                                      std::size_t& erased) {
  // The freeing thread is woken once for the group's copies.
  struct Batch {
    fs::HelperThreads& helpers;
    explicit Batch(fs::HelperThreads& h) : helpers(h) { helpers.BatchErases(true); }
    ~Batch() { helpers.BatchErases(false); }
  } batch(*helpers_);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TempCopy& file = *files[i];
    fs::Failure code =
        unopened[i] && file.left_.Size == file.written_
            ? fs::CheckNoOtherWriter(*file.directory_, file.temp_, file.began_, file.entry_.Name,
                                     file.left_)
            : fs::Failure(fs::code::kSharingViolation);
    if (code == 0) code = files[i]->hold_.EraseCopy(*helpers_, FreedLater(file));
    if (code != 0) return Stop{i, code, Site::EraseTempCopy};
    ++erased;
  }
  return std::nullopt;
}

}  // namespace stamp
