// Initialisation files (Host.cfg, VMSWaitCar.conf, Product.conf, ...) read and
// written with the rules of Windows profile files:
// - section and key names are compared without regard to case;
// - a missing file, section or key gives the caller's default; a key present
//   with an empty value gives empty text;
// - the first section of a name is the one used, and in it the first key of a
//   name; keys before any section header belong to no section;
// - names and values are trimmed; a value enclosed in matching single or
//   double quotes is read without them; lines starting with ';' are comments;
//   lines without '=' and garbage bytes are skipped.
// Files are read as UTF-8 when they are valid UTF-8 (a BOM is allowed), as
// UTF-16LE when they start with its BOM, and as GBK otherwise, so files copied
// from older installations keep working.
//
// The file is opened for every read and every write; nothing is cached.
// A write keeps the file's encoding, BOM, line endings, comments, order and
// every other line byte for byte, and replaces the file atomically (temporary
// file + rename), so a crash leaves either the old or the new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class IniFile {
 public:
  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& Path() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // The leading decimal number of the value (optional blanks and sign; "0x"
  // introduces hexadecimal); the default when the key is missing, the value
  // does not start with a number or the number does not fit 32 bits.
  int32_t ReadInteger(std::string_view section, std::string_view key,
                      int32_t default_value) const;
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const {
    return ReadInteger(section, key, default_value ? 1 : 0) != 0;
  }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Key names of the section in file order (duplicates included once).
  std::vector<std::string> ReadSection(std::string_view section) const;
  // Section names in file order (each name once).
  std::vector<std::string> ReadSections() const;

  // Writers answer false, write a debug-log entry and leave the file as it was
  // when the text cannot be stored: names or value containing a line break,
  // a name that is empty or would read back differently, a file that exists
  // but cannot be read, a missing folder, a failed write.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  bool WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteInteger(section, key, value ? 1 : 0);
  }
  // Removes the first matching key line; true when the file needs no change
  // or was changed.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes the first section of that name with all its lines.
  bool EraseSection(std::string_view section);

 private:
  std::filesystem::path path_;
};

// The leading number of a profile value, as ReadInteger reads it.
bool ParseProfileInteger(std::string_view text, int32_t& value);

}  // namespace kx
