#include "testing/small_file_system.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "testing/bitmap_fixture.h"

SmallFileSystem::SmallFileSystem(int mib) {
  if (geteuid() != 0) {
    skip_ = "needs root to mount a file system";
    return;
  }
  const std::string image = holder_.Write("fs.img", {});
  mkdir(point_.c_str(), 0755);
  if (truncate(image.c_str(), off_t{mib} << 20) != 0 ||
      std::system(("mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1").c_str()) != 0) {
    skip_ = "mkfs.ext4 could not make a file system image";
    return;
  }
  if (std::system(("mount -o loop '" + image + "' '" + point_ + "' 2>/dev/null").c_str()) != 0) {
    skip_ = "a loop device could not be mounted here";
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_ && std::system(("umount '" + point_ + "'").c_str()) != 0) return;
}

unsigned long long SmallFileSystem::Available() const {
  struct statvfs room;
  if (statvfs(point_.c_str(), &room) != 0) return 0;
  return static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
}

unsigned long long SmallFileSystem::Free() const {
  struct statvfs room;
  if (statvfs(point_.c_str(), &room) != 0) return 0;
  return static_cast<unsigned long long>(room.f_bfree) * room.f_frsize;
}

long long WriteSparseBitmap(const std::string& path, unsigned width, unsigned height) {
  FixtureShape first_row{static_cast<int>(width), 1, Bytes(width, 0)};
  for (std::size_t x = 0; x < 6; ++x) first_row.pixels[x] = static_cast<std::uint8_t>(x < 3 ? 3 : x < 5 ? 2 : 1);
  Bytes head = MakeFixedBitmap(first_row);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const long long size = static_cast<long long>(head.size() - width + pixels);
  WriteU32(&head, 2, static_cast<std::uint32_t>(size));
  WriteU32(&head, 22, height);
  WriteU32(&head, 34, static_cast<std::uint32_t>(pixels));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.close();
  if (!out) return -1;
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0 ? size : -1;
}
