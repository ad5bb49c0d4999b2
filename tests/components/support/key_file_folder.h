// A fresh folder for the settings key file: ZORL_QT_DIR points at it while
// the object lives, and the folder is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Ties a temporary directory and an environment override to one object's lifetime: the constructor
// creates the directory and exports its path, and the destructor puts the environment back before
// deleting the tree. Reads and writes go straight to disk through one path builder. The
// environment belongs to the whole process, so nested objects must end in reverse order, and
// copying is off because two owners would both restore and delete.
class KeyFileFolder {
 public:
  KeyFileFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorl-keyfile-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    const char* old = std::getenv("ZORL_QT_DIR");
    // Copied before setenv, which may invalidate the pointer from getenv; the flag keeps a
    // variable set to an empty string apart from an unset one.
    if (old) saved_ = old, hadSaved_ = true;
    setenv("ZORL_QT_DIR", dir_.c_str(), 1);
  }
  ~KeyFileFolder() {
    if (hadSaved_) setenv("ZORL_QT_DIR", saved_.c_str(), 1);
    else unsetenv("ZORL_QT_DIR");
    std::error_code ec;
    // Owner rights are added first, since a folder left read-only could not be emptied; the error
    // code keeps the destructor from throwing.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  KeyFileFolder(const KeyFileFolder&) = delete;
  KeyFileFolder& operator=(const KeyFileFolder&) = delete;

  const std::string& dir() const { return dir_; }
  std::string file(const std::string& name = "zorl_pref.txt") const { return dir_ + "/" + name; }

  std::vector<uint8_t> Bytes(const std::string& name = "zorl_pref.txt") const {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Write(const std::vector<uint8_t>& bytes, const std::string& name = "zorl_pref.txt") const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

 private:
  std::string dir_;
  std::string saved_;
  bool hadSaved_ = false;
};
