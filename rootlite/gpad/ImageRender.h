// Pictures of canvases, histograms and graphs without ROOT: jsroot (the ROOT team's web
// graphics) draws the objects of a ROOT file into SVG under node, exactly as the web viewer
// shows them, and rsvg-convert turns the SVG into PNG, PDF or PostScript.
//
// The renderer is the script tools/rootdraw.mjs of this source tree; the environment variables
// ROOTDRAW_SCRIPT (the script), NODE (the node program) and ROOTDRAW_TIME_LIMIT (seconds a
// picture may take, 60 by default) change where they are found and how long drawing may take.
#pragma once
#include <string>
#include <utility>
#include <vector>

class TCanvas;

namespace rootlite::gpad {
struct ImageRequest {
  ImageRequest() = default;
  ImageRequest(std::string objectName, std::string outputFile)
      : object(std::move(objectName)), output(std::move(outputFile)) {}
  std::string object;  // key name in the file, optionally with ";cycle" and a directory path
  std::string output;  // the picture; its extension gives the format (.svg .png .pdf .ps .eps, none: ps)
  std::string option;  // drawing option; empty: the viewer's choice for the class
  std::string branch;  // for a tree: the branch or "branch.leaf" drawn as a histogram
  int width = 0, height = 0;  // 0 x 0: a canvas at its own size, anything else at 700 x 500
  std::string error;   // set by RenderEach when the picture was not made
};

// The seconds one picture may take: ROOTDRAW_TIME_LIMIT, else 60.
double PictureTimeLimit();

// Draws every request of `rootFile`, each within `limitSeconds` (a picture that takes longer
// stops the renderer, which goes on with the next one). What could not be drawn gets its
// ImageRequest::error; false with *error only when the renderer cannot run at all.
bool RenderEach(const std::string& rootFile, std::vector<ImageRequest>& requests, double limitSeconds,
                std::string* error);

// Renders the objects of `rootFile`; false with what went wrong first in *error (node or jsroot
// missing, an object not in the file, ...).
bool RenderImages(const std::string& rootFile, const std::vector<ImageRequest>& requests, std::string* error);

// Renders a canvas held in memory (through a temporary file).
bool SaveImage(const TCanvas* canvas, const std::string& output, std::string* error);

// Where the renderer script is looked for.
std::string RendererScript();

// A run of a renderer that announces its pictures on standard output: "start N" before picture
// N, "ok N" or "fail N WHY" after it. When one picture takes longer than the limit the renderer
// (with everything it started) is stopped and `timedOut` names the picture.
struct RendererRun {
  bool started = false;
  int spawnErrno = 0;
  int status = -1;      // exit status; -1 when stopped or killed by a signal
  long timedOut = -1;   // the picture that took too long
  long unfinished = -1; // the picture being drawn when the renderer died (a crash, not a time-out)
  std::string output;   // standard output
  std::string errors;   // standard error
};
RendererRun RunRenderer(const std::vector<std::string>& args, double limitSeconds);
}  // namespace rootlite::gpad
