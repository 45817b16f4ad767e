// Replacing the output on Windows.
//
// A disk file is replaced whole: the picture goes to a new file in the target's
// directory, which takes the old file's DACL and attributes (hidden, system,
// archive, not indexed) and is then moved over it in one step by MoveFileEx.
// ReplaceFile would keep the same, but it first moves the old file aside: the
// name is missing for a moment, and under Wine concurrent runs left its
// "rf*.tmp" files behind. Anything else the name leads to (a device such as NUL)
// is written straight through.
// Links are followed by the system's calls, as they do for any name; this
// code reads no link. Making one needs rights users seldom have.
//
// The record of results knows a file by volume and file index alone: NTFS
// gives a freed index again only after its sequence number has changed, which
// the index includes, so a new file does not pass for a recorded one.
//
// The new file is opened with no sharing: until it is closed, with the old
// DACL already given, nobody else can open it.
//
// Ctrl-C, Ctrl-Break and closing the console while a temporary file exists:
// the file is removed, and the process then ends as the event would have ended
// it (platform/process_windows.cpp).
//
// With a sync group (vemdo-batch --sync), nothing is grouped: each new file is
// flushed (FlushFileBuffers) before its move, and moved with
// MOVEFILE_WRITE_THROUGH, which returns once the move is on the disk; a device
// written through is flushed too. The group stays empty.
// rand_s is declared only when asked for.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own switch.
#define _CRT_RAND_S
#include "image/replace_file.h"
#include "image/sync_group.h"

#include "image/carry_identity_windows.h"
#include "image/picture_file.h"
#include "image/temp_name.h"
#include "platform/interrupts.h"
#include "platform/windows_only.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// While another process replaces the same target, the replacement is refused
// for a moment; some tries a few milliseconds apart outlast that.
constexpr int max_move_attempts = 50;
constexpr DWORD move_retry_ms = 5;

// Letters from the system's randomness (rand_s, which RtlGenRandom gives).
int random_letters(char (&letters)[temp_letters + 1]) {
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) {
    return EIO;
  }
  temp_letters_from((std::uint64_t{high} << 32) | low, letters);
  return 0;
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION &info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Which file `name` leads to now. False when none, or it cannot be told.
bool identify_name(const char *name, file_identity &identity) {
  HANDLE handle = look_at(name);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  identity = identity_of(info);
  return known;
}

// Gives the new temporary file the old file's DACL, when there is one, tells
// which file it is, and opens it for stdio. Closes it on failure.
int prepare_temp(HANDLE handle, const old_identity *old, std::FILE *&file, file_identity &made) {
  int error = old != nullptr ? give_identity(handle, *old) : 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if (error == 0 && GetFileInformationByHandle(handle, &info) == 0) {
    error = error_from(GetLastError());
  }
  made = identity_of(info);
  const int descriptor =
      error == 0 ? _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY) : -1;
  if (descriptor < 0) {
    CloseHandle(handle);
  } else if ((file = _fdopen(descriptor, "wb")) == nullptr) {
    _close(descriptor);
  } else {
    return 0;
  }
  return error != 0 ? error : EIO;
}

// Creates a new temporary file in the target's directory, ready to write.
int open_temp(const char *target, const old_identity *old, char (&temp)[path_capacity],
              std::FILE *&file, file_identity &made) {
  // The directory part of a path fits in a path, so in an int.
  const int directory = static_cast<int>(directory_length(target));
  for (int attempt = 0; attempt < max_temp_attempts; ++attempt) {
    // Random, so that no picture's name can be told in advance to meet it.
    char letters[temp_letters + 1];
    if (const int error = random_letters(letters)) {
      return error;
    }
    const int length = std::snprintf(temp, path_capacity, "%.*s%s%s%s", directory, target,
                                     temp_prefix, letters, temp_suffix);
    if (length < 0 || static_cast<std::size_t>(length) >= path_capacity) {
      return ENAMETOOLONG;
    }
    HANDLE handle = CreateFileA(temp, GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      return error_from(error);
    }
    const int error = prepare_temp(handle, old, file, made);
    if (error != 0) {
      DeleteFileA(temp);
    }
    return error;
  }
  return EEXIST;
}

// Moves the closed temporary file over the target in one step. With a record,
// under its lock: a file of the run's there refuses, and the new one joins it.
write_outcome put_in_place(const char *temp, const char *target, const file_identity &made,
                           result_record *record, bool durable) {
  std::unique_lock<std::mutex> hold;
  if (record != nullptr) {
    hold = std::unique_lock<std::mutex>(record->lock);
    file_identity now{};
    if (identify_name(target, now) && record_holds(*record, now)) {
      return {0, write_refusal::output_is_result};
    }
  }
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < max_move_attempts; ++attempt) {
    const DWORD how = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExA(temp, target, how) != 0) {
      // Which file the name now reaches, asked again: where a file's index
      // comes from its place in the directory (FAT, exFAT), the move changed it.
      file_identity moved = made;
      if (record != nullptr && !identify_name(target, moved)) {
        moved = made;
      }
      return {record == nullptr || record_add(*record, moved) ? 0 : ENOMEM, write_refusal::none};
    }
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION) {
      break;
    }
    Sleep(move_retry_ms);
  }
  return {error_from(error), write_refusal::none};
}

// put_picture, with the file's data flushed to the disk before it is closed
// when `durable`.
int put_flushed(std::FILE *file, file_bytes content, bool durable) {
  if (!durable) {
    return put_content(file, content);
  }
  int error = 0;
  if (std::setvbuf(file, nullptr, _IONBF, 0) != 0 ||
      std::fwrite(content.data, 1, content.size, file) != content.size) {
    error = errno != 0 ? errno : EIO;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library hands out handles as integers.
  auto *const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (error == 0 && FlushFileBuffers(handle) == 0) {
    const DWORD flush_error = GetLastError();
    // A console or a pipe has nothing to flush.
    if (flush_error != ERROR_INVALID_HANDLE && flush_error != ERROR_INVALID_FUNCTION) {
      error = error_from(flush_error);
    }
  }
  if (std::fclose(file) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  return error;
}

// The temporary file's name in its directory, for a message.
void name_leftover(const char *temp, write_leftover &leftover) {
  std::snprintf(leftover.path, sizeof leftover.path, "%s", temp + directory_length(temp));
}

// Writes the picture to a temporary file and puts that in the target's place.
write_outcome replace(const char *target, bool existed, file_bytes content, result_record *record,
                      write_leftover &leftover, bool durable) {
  old_identity old{};
  int error = existed ? read_identity(target, old) : 0;
  char temp[path_capacity];
  std::FILE *file = nullptr;
  file_identity made{};
  const int refused = begin_temporary_file();
  if (error == 0) {
    error = refused != 0 ? refused : open_temp(target, existed ? &old : nullptr, temp, file, made);
  }
  if (old.descriptor != nullptr) {
    LocalFree(old.descriptor);
  }
  if (error != 0) {
    end_temporary_file();
    return {error, write_refusal::none};
  }
  error = put_flushed(file, content, durable);
  if (error == 0 && old.attributes != 0 && SetFileAttributesA(temp, old.attributes) == 0) {
    error = error_from(GetLastError());
  }
  const bool interrupted = temporary_file_interrupted();
  write_outcome outcome{error, write_refusal::none};
  if (error == 0 && !interrupted) {
    outcome = put_in_place(temp, target, made, record, durable);
  }
  if ((!written(outcome) || interrupted) && DeleteFileA(temp) == 0) {
    name_leftover(temp, leftover);
    leftover.error = error_from(GetLastError());
  }
  end_temporary_file();
  return outcome;
}

} // namespace

write_outcome write_file_bytes(directory_handle directory, const char *name, file_bytes content,
                               const file_identity *input, result_record *record,
                               write_leftover &leftover, sync_group *group, const char * /*shown*/,
                               const char * /*input_shown*/) {
  const bool durable = group != nullptr;
  leftover.path[0] = '\0';
  leftover.error = 0;
  char path[path_capacity];
  if (const int error = path_in(directory, name, path)) {
    return {error, write_refusal::none};
  }
  bool replace_file = true;
  bool existed = false;
  HANDLE handle = look_at(path);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK && known &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(handle);
    if (known && input != nullptr && same_file(identity_of(info), *input)) {
      return {0, write_refusal::output_is_input};
    }
    if (known && is_recorded(record, identity_of(info))) {
      return {0, write_refusal::output_is_result};
    }
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {EISDIR, write_refusal::none};
    }
    if (disk_file && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return {EACCES, write_refusal::none};
    }
    replace_file = disk_file;
    existed = disk_file;
  } else {
    const DWORD error = GetLastError();
    // Only a name that leads nowhere is made anew; any other failure to look
    // (a name too long, say) is the system's answer, not a device to write
    // straight into.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return {error_from(error), write_refusal::none};
    }
  }
  if (replace_file) {
    return replace(path, existed, content, record, leftover, durable);
  }
  errno = 0;
  std::FILE *file = std::fopen(path, "wb");
  if (file == nullptr) {
    return {errno != 0 ? errno : EIO, write_refusal::none};
  }
  // Counted, so that an interrupted batch lets it finish.
  if (const int refused = begin_direct_write()) {
    end_direct_write();
    std::fclose(file);
    return {refused, write_refusal::none};
  }
  const int error = put_flushed(file, content, durable);
  end_direct_write();
  return {error, write_refusal::none};
}

// --- Sync groups: each file is made durable as it is written -------------------

struct sync_group {};

void sync_group_deleter::operator()(sync_group *group) const { delete group; }

sync_group_ptr make_sync_group() { return sync_group_ptr(new (std::nothrow) sync_group); }

bool sync_group_full(const sync_group & /*group*/) { return false; }

void commit_sync_group(sync_group & /*group*/, sync_failure /*on_failure*/, void * /*context*/) {}

void drop_sync_groups() {}
