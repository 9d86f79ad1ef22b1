// Pictures: every requested object of a ROOT file drawn by jsroot under node into SVG, and the
// SVG turned into PNG (tools/beamreport/render.mjs).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace beamreport {

struct Picture {
  std::filesystem::path file;  // the ROOT file
  std::string object;          // key, "name" or "name;cycle"
  std::string option;          // jsroot drawing option
  int width = 0, height = 0;   // 0: a canvas at its own size, anything else at 700 x 500
  std::filesystem::path svg, png;
  std::string error;           // set when it could not be drawn
};

struct Tools {
  std::string node = "node";
  std::filesystem::path renderScript;  // render.mjs
  double timeLimit = 60;               // seconds one picture may take
};

// Draws all pictures, `jobs` node processes at a time (one per ROOT file at most). A picture
// that takes longer than the time limit is stopped (its renderer goes on with the next). Sets
// Picture::error for every picture not drawn; returns false with *error when the renderer
// cannot run at all (node, jsroot or rsvg-convert missing).
bool RenderPictures(std::vector<Picture>& pictures, const Tools& tools, int jobs, std::string* error);

}  // namespace beamreport
