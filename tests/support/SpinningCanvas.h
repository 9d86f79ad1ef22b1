// A canvas that keeps the web viewer's drawing busy for ever: one flipped bit in its record (the
// pad's y log-scale setting 0 becoming 2^30). The file holds the canvas "c1", then a histogram
// "after" that draws normally.
#pragma once
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "TCanvas.h"
#include "TFile.h"
#include "TH1D.h"

namespace spinningcanvas {

// The bytes of the file written with the given log-scale setting, uncompressed and with a fixed
// date, so that two writings differ in that setting only.
inline std::string Write(const std::string& path, int logy) {
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  {
    TFile f(path.c_str(), "RECREATE", "", 0);
    auto* c = new TCanvas();
    c->SetName("c1");
    c->SetTitle("c1");
    c->SetLogy(logy);
    auto* h = new TH1D("h", "h", 10, 0, 10);
    h->Fill(3);
    h->Draw();
    c->Write();
    (new TH1D("after", "drawn after the canvas", 10, 0, 10))->Write();
    f.Close();
  }
  ::unsetenv("SOURCE_DATE_EPOCH");
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the damaged file at `path`; "" when done, else what went wrong.
inline std::string Make(const std::string& path) {
  const std::string logy = Write(path, 1);
  std::string bytes = Write(path, 0);
  if (bytes.size() != logy.size()) return "the two writings differ in size";
  size_t at = 0;
  while (at < bytes.size() && bytes[at] == logy[at]) ++at;
  if (at < 3 || at >= bytes.size() || logy[at] != 1 || logy.compare(at + 1, std::string::npos, bytes, at + 1) != 0)
    return "the log-scale setting was not found alone";
  bytes[at - 3] = static_cast<char>(bytes[at - 3] ^ 0x40);  // the top byte of the 32-bit field
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return "";
}

}  // namespace spinningcanvas
