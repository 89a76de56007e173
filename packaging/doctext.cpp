// Writes the assembled plain-text form of built-in documents, so that the
// licence texts installed beside the program are the ones it shows.
//   qb_doctext OUT ID [ID...]
#include <cstdio>
#include <fstream>

#include "legal/legal.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: qb_doctext OUT ID [ID...]\n", stderr);
    return 2;
  }
  if (const auto& err = qb::legal::LoadError()) {
    std::fprintf(stderr, "%s\n", err->message.c_str());
    return 1;
  }
  std::string text;
  for (int i = 2; i < argc; ++i) {
    const qb::legal::Doc* d = qb::legal::DocByID(argv[i]);
    if (d == nullptr) {
      std::fprintf(stderr, "no such document: %s\n", argv[i]);
      return 1;
    }
    if (!text.empty()) text += "\n\n";
    text += qb::legal::DocumentText(*d);
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
