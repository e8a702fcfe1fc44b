// Writes the PE checksum into a linked image, as a release link does
// (lld-link has no /release): the file's 16-bit words summed with the
// carries folded back in, the checksum field counted as zero, plus the
// file's length. sbsign and sbattach write the same sum, so an image with
// its signature taken off again (sbattach --remove) is byte for byte the
// image as built, and a signed copy can be checked against a build of the
// same sources.
//   pe_checksum IMAGE
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int Fail(const char *Image, const char *What) {
  std::fprintf(stderr, "pe_checksum: %s: %s\n", Image, What);
  return 1;
}

uint32_t ReadLe32(const std::vector<unsigned char> &Bytes, size_t At) {
  return uint32_t{Bytes[At]} | uint32_t{Bytes[At + 1]} << 8 | uint32_t{Bytes[At + 2]} << 16 |
         uint32_t{Bytes[At + 3]} << 24;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: pe_checksum IMAGE\n", stderr);
    return 2;
  }
  const char *Image = argv[1];
  FILE *File = std::fopen(Image, "r+b");
  if (File == nullptr) {
    return Fail(Image, "cannot open");
  }
  std::vector<unsigned char> Bytes;
  unsigned char Chunk[4096];
  for (size_t Got; (Got = std::fread(Chunk, 1, sizeof Chunk, File)) > 0;) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  }
  if (std::ferror(File)) {
    return Fail(Image, "cannot read");
  }

  // The PE signature's offset is at 0x3C; the optional header follows the
  // 4-byte signature and the 20-byte file header, its CheckSum 64 bytes in.
  if (Bytes.size() < 0x40) {
    return Fail(Image, "not a PE image");
  }
  const size_t Signature = ReadLe32(Bytes, 0x3C);
  const size_t Field = Signature + 4 + 20 + 64;
  if (Field + 4 > Bytes.size() || Bytes[Signature] != 'P' || Bytes[Signature + 1] != 'E' || Bytes[Signature + 2] != 0 ||
      Bytes[Signature + 3] != 0) {
    return Fail(Image, "not a PE image");
  }

  uint32_t Sum = 0;
  for (size_t At = 0; At < Bytes.size(); At += 2) {
    const bool InField = At >= Field && At < Field + 4;
    const uint32_t Word =
        At + 1 < Bytes.size() ? uint32_t{Bytes[At]} | uint32_t{Bytes[At + 1]} << 8 : uint32_t{Bytes[At]};
    Sum += InField ? 0 : Word;
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  const uint32_t Checksum = Sum + static_cast<uint32_t>(Bytes.size());
  const unsigned char Out[4] = {static_cast<unsigned char>(Checksum),
                                static_cast<unsigned char>(Checksum >> 8),
                                static_cast<unsigned char>(Checksum >> 16),
                                static_cast<unsigned char>(Checksum >> 24)};
  if (std::fseek(File, static_cast<long>(Field), SEEK_SET) != 0 || std::fwrite(Out, 1, 4, File) != 4 ||
      std::fclose(File) != 0) {
    return Fail(Image, "cannot write the checksum");
  }
  return 0;
}
