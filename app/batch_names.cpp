// vemdo-batch's names, and their results' places.
#include "app/batch_names.h"

#include "platform/files.h"

#include <cerrno>
#include <string>

name_read next_name(name_source &source, std::string &name, int &error) {
  name.clear();
  if (source.list == nullptr) {
    if (source.next_operand == source.operand_count) {
      return name_read::end;
    }
    name = source.operands[source.next_operand++];
    return name_read::name;
  }
  // getc, not a block read: names from a pipe are taken as they come. Past
  // the longest path, the rest of a name is skipped to its end, unkept, so
  // that no part of it is ever taken for a name of its own.
  name.reserve(path_capacity);
  int c = 0;
  errno = 0;
  while ((c = std::getc(source.list)) != EOF && c != '\0') {
    if (name.size() < path_capacity) {
      name += static_cast<char>(c);
    }
  }
  if (c == EOF && std::ferror(source.list) != 0) {
    error = errno != 0 ? errno : EIO;
    return name_read::read_error;
  }
  if (c == EOF && name.empty()) {
    return name_read::end;
  }
  ++source.listed;
  if (name.size() >= path_capacity) {
    return name_read::too_long;
  }
  return name.empty() ? name_read::empty_name : name_read::name;
}

long long count_listed(std::FILE *list) {
  if (list == stdin || std::fseek(list, 0, SEEK_END) != 0) {
    return -1;
  }
  const bool empty = std::ftell(list) == 0;
  std::rewind(list);
  long long count = 0;
  int last = '\0';
  for (int c = 0; (c = std::getc(list)) != EOF; last = c) {
    count += c == '\0' ? 1 : 0;
  }
  count += !empty && last != '\0' ? 1 : 0;
  std::rewind(list);
  return count;
}

result_path_check result_path(const std::string &input, bool parents,
                              std::vector<std::string> &directories, std::string &name) {
  directories.clear();
  std::size_t start = root_length(input.c_str());
  // The last part names the file, even when empty ("dir/"): its reading fails.
  std::size_t last = input.size();
  while (last > start && !is_separator(input[last - 1])) {
    --last;
  }
  name = input.substr(last);
  while (parents && start < last) {
    std::size_t end = start;
    while (!is_separator(input[end])) {
      ++end;
    }
    const std::string part = input.substr(start, end - start);
    start = end + 1;
    if (part == "..") {
      return result_path_check::leaves_directory;
    }
    if (!part.empty() && part != ".") {
      directories.push_back(part);
      if (why_not_own_file(part.c_str()) != name_trouble::none) {
        return result_path_check::not_a_directory;
      }
    }
  }
  if (parents && name == "..") {
    return result_path_check::leaves_directory;
  }
  return why_not_own_file(name.c_str()) == name_trouble::none ? result_path_check::fits
                                                              : result_path_check::not_a_file;
}

int enter_result_directory(directory_handle target, const std::vector<std::string> &directories,
                           directory_handle &directory, std::size_t &failed, bool make) {
  directory = target;
  for (failed = 0; failed < directories.size(); ++failed) {
    const directory_handle parent = directory;
    const int error = enter_directory(parent, directories[failed].c_str(), directory, make);
    if (parent.value != target.value) {
      directory_handle done = parent;
      close_directory(done);
    }
    if (error != 0) {
      directory = target;
      return error;
    }
  }
  return 0;
}
