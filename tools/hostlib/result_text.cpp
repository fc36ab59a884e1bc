// SPDX-License-Identifier: MIT
#include "tools/hostlib/result_text.h"

#include "host/xwdhost.h"

namespace xwdhost {

std::string resultMessage(int32_t code) {
  switch (code) {
    case SUCCESS:
      return "done";
    case ERROR_NO_MEMORY:
      return "out of memory";
    case ERROR_FILE_WRITE:
      return "the file could not be written in full (is the disk full?)";
    // filterMessage falls back to this text when readProblem has found no error in reading the
    // file through.
    case ERROR_FILE_READ:
      return "the file ends too early: it is cut short";
    case ERROR_NULL_FILE_NAME:
      return "no file name was given";
    case ERROR_FILE_FORMAT:
      return "not an XWD file, or one this filter cannot read";
    case ERROR_FILE_OPEN:
      return "cannot open the file for reading";
    case ERROR_NULL_PTR:
      return "the image's bit planes could not be merged";
    case ERROR_FILE_CREATE:
      return "cannot open or create the file for writing";
    case ERROR_BITS_PER_PIXEL:
      return "the image depth or the requested depth is not one the XWD writer supports";
    case HOST_ERROR:
      return "the host failed";
    // A code without a phrase of its own still gives a usable message, with its number kept in the
    // text.
    default:
      return "the filter stopped with result code " + std::to_string(code) +
             ", which has no meaning here";
  }
}

}  // namespace xwdhost
