// The installer container: any launcher image, script and package written by
// the assembler come back byte for byte when read the way the launcher reads
// them (the trailer's magic and lengths, then the regions before it); an
// empty region is refused and leaves no file. And whatever a file ends with,
// lengths the launcher accepts lie inside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "container_format.h"
#include "container_writer.h"
#include "fuzz_require.h"

namespace {

namespace fs = std::filesystem;
namespace container = quillmere::container;
using quillmere::fuzz::require;

// One folder for the whole run, on memory when the machine has it.
const fs::path& work_folder() {
  static const fs::path folder = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                           : fs::temp_directory_path();
    std::string name = (base / "quillmere-container-fuzz-XXXXXX").string();
    require(::mkdtemp(name.data()) != nullptr, "cannot make a work folder");
    fs::path made(name);
    std::atexit([] { fs::remove_all(work_folder()); });
    return made;
  }();
  return folder;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good(), "cannot write an input file");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Regions {
  std::string_view script;
  std::string_view package;
};

// The launcher's reading of a whole file: false where it would refuse it.
bool read_as_launcher(std::string_view file, Regions& regions) {
  if (file.size() < container::kTrailerSize) return false;
  const auto* trailer = reinterpret_cast<const unsigned char*>(
      file.data() + file.size() - container::kTrailerSize);
  if (!container::has_magic(trailer)) return false;
  const uint64_t script_length =
      container::decode_length(trailer + container::kScriptLengthOffset);
  const uint64_t package_length =
      container::decode_length(trailer + container::kPackageLengthOffset);
  if (!container::lengths_fit(script_length, package_length, file.size())) {
    return false;
  }
  const uint64_t package_offset =
      file.size() - container::kTrailerSize - package_length;
  const uint64_t script_offset = package_offset - script_length;
  require(script_offset <= package_offset && package_offset < file.size(),
          "accepted lengths point outside the file");
  regions.script = file.substr(script_offset, script_length);
  regions.package = file.substr(package_offset, package_length);
  return true;
}

// Any bytes as a file's end: what the launcher accepts lies inside it.
void check_any_trailer(std::string_view bytes) {
  Regions regions;
  if (!read_as_launcher(bytes, regions)) return;
  require(!regions.script.empty() && !regions.package.empty(),
          "an accepted region is empty");
  require(regions.script.size() + regions.package.size() +
                  container::kTrailerSize <=
              bytes.size(),
          "accepted regions are longer than the file");
}

// The input as three regions; the first two bytes say where they split.
void check_round_trip(std::string_view bytes) {
  if (bytes.size() < 2) return;
  const size_t rest = bytes.size() - 2;
  const size_t first = static_cast<unsigned char>(bytes[0]) % (rest + 1);
  const size_t second =
      static_cast<unsigned char>(bytes[1]) % (rest - first + 1);
  const std::string_view launcher = bytes.substr(2, first);
  const std::string_view script = bytes.substr(2 + first, second);
  const std::string_view package = bytes.substr(2 + first + second);

  const fs::path& folder = work_folder();
  const quillmere::installer::ContainerInputs inputs{
      folder / "launcher", folder / "install.sh", folder / "package.rpm"};
  write_file(inputs.launcher, launcher);
  write_file(inputs.script, script);
  write_file(inputs.package, package);
  const fs::path output = folder / "installer";
  fs::remove(output);

  const auto written = quillmere::installer::write_container(inputs, output);
  if (launcher.empty() || script.empty() || package.empty()) {
    require(!written.ok(), "a container with an empty region was written");
    require(!fs::exists(output), "a refused container left a file");
    return;
  }
  require(written.ok(), "a container of three non-empty regions failed");
  const std::string file = read_file(output);
  require(file.size() == launcher.size() + script.size() + package.size() +
                             container::kTrailerSize,
          "the container's size is not its parts' and the trailer's");
  require(std::string_view(file).starts_with(launcher),
          "the container does not start with the launcher image");
  Regions regions;
  require(read_as_launcher(file, regions),
          "the launcher would refuse a container the assembler wrote");
  require(regions.script == script, "the script does not come back");
  require(regions.package == package, "the package does not come back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_any_trailer(bytes);
  check_round_trip(bytes);
  return 0;
}
