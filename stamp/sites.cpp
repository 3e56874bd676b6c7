/*
 * Maps each failure site to a short phrase for the step that failed; the views point at string
 * literals, so they never dangle.
 */
#include "stamp/sites.h"

namespace stamp {

std::string_view SiteOperation(Site site) {
  switch (site) {
    case Site::ChangeToPassDirectory: return "change to the directory";
    case Site::ListPassDirectory: return "listing of the directory";
    case Site::RenameToTemp: return "rename to the temporary name";
    case Site::CreateNewFile: return "create";
    // TakeName also reports this site before any rename, when the file's rights forbid writing.
    case Site::OpenTempCopy: return "open of the temporary copy";
    case Site::KeepRights: return "keeping of the file's rights";
    case Site::EndTest: return "length test of the temporary copy";
    case Site::ReadRecord: return "read";
    case Site::WriteRecord: return "write";
    case Site::SyncNewFile: return "flush";
    case Site::CloseNewFile: return "close";
    case Site::CloseTempCopy: return "close of the temporary copy";
    case Site::SyncDirectory: return "flush of the directory";
    // Also the site of a failed PutBack, which erases nothing.
    case Site::EraseTempCopy: return "erase of the temporary copy";
    case Site::ChangeToStartDirectory: return "change back to the start directory";
  }
  // Reached only by a value that matches no enumerator, such as a cast number.
  return "operation";
}

}  // namespace stamp
