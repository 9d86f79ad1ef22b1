#include "Report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Provenance.h"
#include "Summaries.h"
#include "TAxis.h"
#include "TCanvas.h"
#include "TF1.h"
#include "PendingOutput.h"
#include "TFile.h"
#include "TGraph.h"
#include "TGraphErrors.h"
#include "TH1F.h"
#include "TLegend.h"
#include "TROOT.h"

namespace beamreport {

namespace {

// What the report writes into its folder, so that an old report may be replaced and nothing else.
constexpr const char* kMarkerFile = ".beamreport";
// Files past this size are linked into the report rather than copied, where the file system allows.
constexpr std::uintmax_t kLinkAbove = 100u << 20;
// Points of a reconstruction time line (frames are averaged in blocks to stay below it).
constexpr int kTimelinePoints = 2000;

// Captions of the canvases of a result file, by name.
const std::map<std::string, std::string>& CanvasCaptions() {
  static const std::map<std::string, std::string> captions = {
      {"Profile0", "Beam profile of the peak sample."},
      {"Profile1", "Beam profile of the sample after the peak."},
      {"Profile2", "Beam profile two samples after the peak."},
      {"Profile3", "Beam profile three samples after the peak."},
      {"Profile4", "Beam profile four samples after the peak."},
      {"avgGraph", "Average beam profile of the run."},
      {"baseline", "Baseline (pedestal) of every channel."},
      {"timeslice", "The beam-centre channel over the whole run."},
      {"signalDistributionCanvas", "Distribution of the fitted per-sample signals."},
      {"signalNoiseChannel", "Signal of one channel, beam and noise."},
      {"PositionComp_vs_Time", "Beam position over time: fibre monitor against the wire chamber MW1."},
      {"PositionComp_vs_Time_all", "Beam position over time, every sample: fibre monitor and MW1."},
      {"SignalComp_vs_Time", "Signal over time: fibre monitor against the ionisation chamber IC1 (normalised)."},
      {"SignalComp_vs_Time_all", "Signal over time, every sample: fibre monitor and IC1 (normalised)."},
      {"CompSig_all", "Relative difference of the monitor signal to IC1."},
      {"PosComp_All", "Difference of the monitor position to MW1."},
      {"sigIcScatterGraph", "Summed signal against the aligned IC1 reading."},
  };
  return captions;
}

struct MainObject {
  const char* name;
  const char* caption;
};
// The main histograms and graphs of a result file, in the order the page shows them.
const std::vector<MainObject>& MainObjects() {
  static const std::vector<MainObject> objects = {
      {"signal over time", "Summed channel signal per sample."},
      {"timePosHist_px", "Beam profile summed over the whole run."},
      {"beamPosTimeGraph", "Fitted beam position per sample."},
      {"signalTimeGraph", "Fitted beam signal per sample."},
      {"signalDist", "Fitted per-sample signals."},
      {"chiqsuareDist", "χ²/ndf of the accepted per-sample fits."},
      {"beamPosX", "Fitted beam position of the accepted samples."},
      {"beamFocusX", "Fitted beam width of the accepted samples."},
      {"mwPosX", "Beam position measured by the wire chamber MW1."},
      {"mwFocusX", "Beam width measured by MW1."},
      {"positionComp", "Fibre position minus MW1 position."},
      {"signalComp", "Relative signal difference to IC1."},
      {"widthComp", "Fibre beam width compared with the MW1 width."},
      {"timeCenters", "Beam position against time (2-D)."},
      {"Center_Signal", "Beam position against signal (2-D)."},
      {"sigTime2d", "Signal against time (2-D)."},
      {"ic1Hist", "IC1 reading per sample."},
      {"icSignal", "Distribution of the IC1 readings."},
  };
  return objects;
}

// The histograms of a study plot file shown for each run.
const std::vector<MainObject>& PlotFileObjects() {
  static const std::vector<MainObject> objects = {
      {"h_beamSignal_v_ic_pscorr", "Monitor signal against IC2, both normalised by stopping power × intensity."},
      {"h_beamSignal_corr", "Monitor signal after the calibration against IC2."},
      {"h_ic_v_ic_pscorr", "IC1 against IC2, normalised."},
  };
  return objects;
}

bool IsDrawable(const std::string& className) {
  return className.rfind("TH1", 0) == 0 || className.rfind("TH2", 0) == 0 || className == "TProfile" ||
         className.rfind("TGraph", 0) == 0 || className == "TCanvas";
}

std::string OptionFor(const std::string& className) {
  if (className.rfind("TH2", 0) == 0) return "colz";
  if (className.rfind("TGraph", 0) == 0) return "ap";
  return "";
}

std::string Number(double v) { return FormatNumber(v); }

// Text for ROOT objects: viewers read their strings byte by byte, so the few non-ASCII signs of
// the headings become ROOT's own notation.
std::string RootText(std::string text) {
  static const std::pair<const char*, const char*> signs[] = {{"χ²", "#chi^{2}"}, {"·", "#times"}, {"⁶", "^{6}"}};
  for (const auto& [sign, latex] : signs)
    for (size_t at = text.find(sign); at != std::string::npos; at = text.find(sign, at + std::strlen(latex)))
      text.replace(at, std::strlen(sign), latex);
  return text;
}

struct Figure {
  size_t picture;
  std::string title, caption;
  bool promisesFit = false;  // the analysis fits what it shows: say so when no fit was stored
};

// The canvases whose objects the analysis fits.
bool FittedByTheAnalysis(const std::string& canvas) {
  return canvas.rfind("Profile", 0) == 0 || canvas == "avgGraph" || canvas == "sigIcScatterGraph";
}

class Builder {
 public:
  Builder(const Inputs& inputs, const Options& options, Outcome* outcome)
      : inputs_(inputs), options_(options), outcome_(outcome) {}

  bool Run(std::string* error) {
    if (!PrepareFolder(error) || !CopyViewer(error)) return false;
    // A plot file named without its study's tables gets a page of its own, like any ROOT file.
    std::set<fs::path> plotFilesOfStudies;
    for (const Study& study : inputs_.studies) plotFilesOfStudies.insert(study.plotFiles.begin(), study.plotFiles.end());
    for (const RootInput& root : inputs_.roots)
      if (root.kind == RootKind::kResult || root.kind == RootKind::kStudyInput || root.kind == RootKind::kOther ||
          (root.kind == RootKind::kStudyPlots && !plotFilesOfStudies.count(root.path)))
        PlanRunPage(root);
    for (const Study& study : inputs_.studies) PlanStudyPage(study);
    for (const RootInput& root : inputs_.roots)
      if (root.kind == RootKind::kRecon) PlanReconPage(root);

    if (!RenderPictures(pictures_, options_.tools, options_.jobs, error)) return false;
    for (const Picture& p : pictures_) {
      ++outcome_->pictures;
      if (!p.error.empty()) {
        ++outcome_->failedPictures;
        outcome_->problems.push_back({p.file, "cannot draw " + p.object + ": " + p.error});
      }
    }
    for (auto& page : pages_)
      if (!WritePage(page.id + ".html", page.title, page.writeBody(), error)) return false;
    return WriteIndex(error);
  }

 private:
  struct PageRecord {
    std::string id, title;
    std::function<std::string()> writeBody;
  };
  struct RunRow {
    std::string page, name;
    std::vector<double> beaminfo;
    std::optional<size_t> thumbnail;
  };

  // ---- the folder -----------------------------------------------------------------------------

  // The report is built in a fresh folder beside its place (WriteReport puts it there).
  bool PrepareFolder(std::string* error) {
    const fs::path& out = options_.output;
    std::error_code ec;
    for (const char* sub : {"pictures", "files", "derived"}) fs::create_directories(out / sub, ec);
    if (ec) {
      *error = "cannot create " + out.string() + ": " + ec.message();
      return false;
    }
    std::ofstream(out / kMarkerFile) << "written by beamreport; the folder is replaced when the report is made again\n";
    return true;
  }

  bool CopyViewer(std::string* error) {
    const fs::path& out = options_.output;
    std::error_code ec;
    if (!fs::exists(options_.jsroot / "modules" / "gui.mjs", ec)) {
      *error = "jsroot is not installed at " + options_.jsroot.string() + " (run scripts/setup)";
      return false;
    }
    // The browser side of jsroot is its ES modules; the fonts are those its drawings name.
    fs::create_directories(out / "jsroot", ec);
    for (const char* part : {"modules", "fonts", "LICENSE", "package.json"})
      if (fs::exists(options_.jsroot / part, ec))
        fs::copy(options_.jsroot / part, out / "jsroot" / part, fs::copy_options::recursive, ec);
    for (const char* asset : {"serve.mjs", "report.css", "report.js", "viewer.html"})
      if (!ec) fs::copy_file(options_.assets / asset, out / asset, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = "cannot copy the web viewer into " + out.string() + ": " + ec.message();
      return false;
    }
    return true;
  }

  // The ROOT file as the pages open it: files/NAME (a copy, or a link for big files).
  std::string PlaceFile(const fs::path& source) {
    std::string name = source.filename().string();
    for (int n = 2; usedFileNames_.count(name); ++n) name = std::to_string(n) + "_" + source.filename().string();
    usedFileNames_.insert(name);
    const fs::path target = options_.output / "files" / name;
    std::error_code ec;
    bool placed = false;
    if (fs::file_size(source, ec) > kLinkAbove && !ec) {
      fs::create_hard_link(source, target, ec);
      placed = !ec;
    }
    if (!placed) {
      ec.clear();
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) outcome_->problems.push_back({source, "cannot be copied into the report: " + ec.message()});
    }
    return "files/" + name;
  }

  std::string UniquePageId(const std::string& prefix, const std::string& name) {
    std::string id = prefix + Slug(name);
    for (int n = 2; usedPageIds_.count(id); ++n) id = prefix + Slug(name) + "-" + std::to_string(n);
    usedPageIds_.insert(id);
    return id;
  }

  size_t AddPicture(const std::string& page, const fs::path& file, const std::string& object,
                    const std::string& option, bool nativeSize) {
    std::set<std::string>& used = pictureNames_[page];
    std::string stem = Slug(object);
    for (int n = 2; used.count(stem); ++n) stem = Slug(object) + "-" + std::to_string(n);
    used.insert(stem);
    const fs::path folder = options_.output / "pictures" / page;
    std::error_code ec;
    fs::create_directories(folder, ec);
    Picture p;
    p.file = file;
    p.object = object;
    p.option = option;
    p.width = nativeSize ? 0 : 700;
    p.height = nativeSize ? 0 : 500;
    p.svg = folder / (stem + ".svg");
    p.png = folder / (stem + ".png");
    pictures_.push_back(std::move(p));
    return pictures_.size() - 1;
  }

  std::string Relative(const fs::path& path) const { return fs::relative(path, options_.output).generic_string(); }

  // ---- pieces of pages ------------------------------------------------------------------------

  std::string FigureHtml(const Figure& f, const std::string& viewerFile) const {
    const Picture& p = pictures_[f.picture];
    std::ostringstream html;
    html << "<figure class=\"picture" << (p.error.empty() ? "" : " missing") << "\" id=\"fig-"
         << HtmlEscape(p.png.stem().string()) << "\">\n";
    if (p.error.empty())
      html << "<a href=\"" << HtmlEscape(Relative(p.svg)) << "\"><img src=\"" << HtmlEscape(Relative(p.png))
           << "\" alt=\"" << HtmlEscape(f.title) << "\"></a>\n";
    else
      html << "<div class=\"failed\">could not be drawn: " << HtmlEscape(p.error) << "</div>\n";
    html << "<figcaption><b>" << HtmlEscape(f.title) << "</b>";
    if (!f.caption.empty()) html << " — " << HtmlEscape(f.caption);
    if (p.error.empty()) html << " <a href=\"" << HtmlEscape(Relative(p.svg)) << "\">SVG</a>";
    if (!viewerFile.empty())
      html << " <a href=\"" << HtmlEscape(ViewerUrl(viewerFile, p.object)) << "\">web viewer</a>";
    html << "</figcaption>\n";
    if (const auto fits = fits_.find(f.picture); fits != fits_.end())
      for (const FitResult& fit : fits->second) html << FitTable(fit);
    else if (f.promisesFit)
      html << "<p class=\"note\">No fit is stored with this object.</p>\n";
    html << "</figure>\n";
    return html.str();
  }

  // The parameters of one stored fit with their errors, and chi2 / ndf.
  static std::string FitTable(const FitResult& fit) {
    std::ostringstream html;
    html << "<table class=\"fit\">\n<caption>fit <code>" << HtmlEscape(fit.function) << "</code>";
    // ROOT's predefined shapes are known by name; the expression of one's own function is shown.
    static const std::regex predefined("gausn?|expo|landaun?|pol[0-9]");
    if (!fit.formula.empty() && fit.formula != fit.function && !std::regex_match(fit.function, predefined))
      html << " (" << HtmlEscape(fit.formula) << ")";
    html << " to <code>" << HtmlEscape(fit.fitted.empty() ? "(unnamed)" : fit.fitted) << "</code>"
         << (fit.drawn ? "" : ", stored with it but not drawn") << "</caption>\n"
         << "<tr><th>parameter</th><th>value</th><th>error</th></tr>\n";
    for (size_t i = 0; i < fit.values.size(); ++i)
      html << "<tr><td>" << HtmlEscape(fit.names[i]) << "</td><td class=\"num\">" << Number(fit.values[i])
           << "</td><td class=\"num\">± " << Number(fit.errors[i]) << "</td></tr>\n";
    html << "<tr><td>χ²/ndf</td><td class=\"num\" colspan=\"2\">";
    if (fit.ndf > 0) html << Number(fit.chi2) << " / " << fit.ndf << " = " << Number(fit.chi2 / fit.ndf);
    else html << Number(fit.chi2) << " / " << fit.ndf;
    html << "</td></tr>\n</table>\n";
    return html.str();
  }

  // Reads the fits kept with the objects of these figures (all of one file).
  void AttachFits(const fs::path& file, const std::vector<Figure>& figures) {
    std::vector<std::string> keys;
    for (const Figure& f : figures) keys.push_back(pictures_[f.picture].object);
    const auto found = ReadFits(file, keys);
    for (const Figure& f : figures)
      if (const auto it = found.find(pictures_[f.picture].object); it != found.end()) fits_[f.picture] = it->second;
  }

  std::string Gallery(const std::vector<Figure>& figures, const std::string& viewerFile) const {
    std::string html = "<div class=\"gallery\">\n";
    for (const Figure& f : figures) html += FigureHtml(f, viewerFile);
    return html + "</div>\n";
  }

  static std::string ViewerUrl(const std::string& file, const std::string& item = "") {
    std::string url = "viewer.html?file=" + UrlComponent(file);
    if (!item.empty()) url += "&item=" + UrlComponent(item);
    return url;
  }

  // The web viewer on the page: an embedded frame when the report is served, a note otherwise.
  static std::string ViewerSection(const std::string& file, const std::string& item, const std::string& what) {
    std::ostringstream html;
    const std::string url = ViewerUrl(file, item);
    html << "<section class=\"browse\">\n<h2>Browse " << HtmlEscape(what) << " in the ROOT web viewer</h2>\n"
         << "<p><a href=\"" << HtmlEscape(url) << "\">Open " << HtmlEscape(fs::path(file).filename().string())
         << " in the web viewer</a>: every key of the file, drawn on a click (zoom, log scales, projections).</p>\n"
         << "<div class=\"viewer-frame\" data-src=\"" << HtmlEscape(url) << "\"></div>\n</section>\n";
    return html.str();
  }

  static std::string SummaryTable(const std::vector<SummaryLine>& lines) {
    std::ostringstream html;
    html << "<table class=\"summary\">\n<tr><th>quantity</th><th>value</th><th>unit</th><th>what it is</th></tr>\n";
    for (const SummaryLine& l : lines)
      html << "<tr><td>" << HtmlEscape(l.quantity) << "</td><td class=\"num\">" << HtmlEscape(l.value) << "</td><td>"
           << HtmlEscape(l.unit) << "</td><td>" << HtmlEscape(l.meaning) << "</td></tr>\n";
    return html.str() + "</table>\n";
  }

  // ---- run pages ------------------------------------------------------------------------------

  void PlanRunPage(const RootInput& root) {
    // A file of no known kind with nothing drawable (runmerge leaves an empty file for a run
    // marked "nothing") is listed on the index, without a page.
    if (root.kind == RootKind::kOther &&
        std::none_of(root.keys.begin(), root.keys.end(), [](const KeyEntry& k) { return IsDrawable(k.className); })) {
      emptyFiles_.push_back(&root);
      return;
    }
    const std::string name = RunNameOf(root.path);
    const std::string id = UniquePageId("run-", name);
    const std::string viewerFile = PlaceFile(root.path);
    std::vector<Figure> canvases, objects;
    std::set<std::string> taken;
    for (const KeyEntry& key : root.keys) {
      if (key.className != "TCanvas" || key.name.empty() || !taken.insert(key.name).second) continue;
      const auto caption = CanvasCaptions().find(key.name);
      canvases.push_back({AddPicture(id, root.path, key.name, "", true), key.name,
                          caption == CanvasCaptions().end() ? "" : caption->second, FittedByTheAnalysis(key.name)});
    }
    auto classOf = [&](const std::string& object) -> std::string {
      for (const KeyEntry& key : root.keys)
        if (key.name == object) return key.className;
      return "";
    };
    bool anyMain = false;
    for (const MainObject& object : MainObjects()) {
      const std::string className = classOf(object.name);
      if (className.empty() || !IsDrawable(className)) continue;
      anyMain = true;
      taken.insert(object.name);
      objects.push_back({AddPicture(id, root.path, object.name, OptionFor(className), false), object.name, object.caption});
    }
    // A file of another layout: everything drawable it holds, up to a page's worth.
    if (!anyMain)
      for (const KeyEntry& key : root.keys) {
        if (objects.size() >= 40) break;
        if (key.name.empty() || !IsDrawable(key.className) || !taken.insert(key.name).second) continue;
        objects.push_back({AddPicture(id, root.path, key.name, OptionFor(key.className), false), key.name, ""});
      }

    std::vector<SummaryLine> summary;
    std::vector<double> beaminfo;
    std::string summaryIntro;
    if (root.kind == RootKind::kResult) {
      if (auto v = ReadVector(root.path, "beaminfo")) {
        beaminfo = *v;
        summary = ExplainBeamInfo(*v);
        summaryIntro = "The run summary \"beaminfo\" that beamscan stores in the result file:";
      } else {
        outcome_->problems.push_back({root.path, "its run summary \"beaminfo\" is not a vector of doubles"});
      }
    } else if (root.kind == RootKind::kStudyInput) {
      if (auto v = ReadVector(root.path, "icinfo")) summary = ExplainIcInfo(*v);
      summaryIntro = "A result file of the layout the intensity study reads; its chamber summary \"icinfo\":";
    }
    if (root.kind == RootKind::kResult) {
      const auto thumbnail = std::find_if(canvases.begin(), canvases.end(), [&](const Figure& f) { return f.title == "avgGraph"; });
      runs_.push_back({id, name, beaminfo, thumbnail == canvases.end() ? std::nullopt : std::optional<size_t>(thumbnail->picture)});
    } else {
      otherFiles_.push_back({id, root.path.filename().string(), root.kind});
    }
    const std::string firstCanvas = canvases.empty() ? (objects.empty() ? "" : pictures_[objects[0].picture].object)
                                                     : pictures_[canvases[0].picture].object;
    AttachFits(root.path, canvases);
    AttachFits(root.path, objects);
    const bool isResult = root.kind == RootKind::kResult;
    const std::optional<fs::path> runTree = isResult ? std::optional<fs::path>(RunTreeOf(root.path)) : std::nullopt;
    const bool runTreeFound = runTree && fs::is_regular_file(*runTree);
    const RunMetadata meta = isResult ? ReadRunMetadata(runTreeFound ? *runTree : fs::path(), root.path) : RunMetadata{};
    const FacilityOrigin facility = isResult ? FacilityFileOf(*runTree, meta) : FacilityOrigin{};
    const fs::path source = root.path;
    const int keyCount = static_cast<int>(root.keys.size());
    pages_.push_back({id, name, [=, this] {
      std::ostringstream html;
      html << "<h1>" << HtmlEscape(name) << "</h1>\n<p class=\"source\">Result file <code>" << HtmlEscape(source.string())
           << "</code> (" << keyCount << " keys)";
      // beamscan reads the run tree X.root from pin/ of the folder it writes SAVE_X.root into.
      if (runTreeFound) html << ", analysed from the run tree <code>" << HtmlEscape(runTree->string()) << "</code>";
      else if (runTree) html << "; run tree not found (beamscan analyses <code>" << HtmlEscape(runTree->string()) << "</code>)";
      html << ".</p>\n";
      if (isResult) html << RunTable(meta, facility);
      if (!summary.empty()) html << "<section class=\"run-summary\">\n<h2>Run summary</h2>\n<p>" << HtmlEscape(summaryIntro)
                                 << "</p>\n" << SummaryTable(summary) << "</section>\n";
      if (!canvases.empty()) html << "<section>\n<h2>Canvases</h2>\n" << Gallery(canvases, viewerFile) << "</section>\n";
      if (!objects.empty())
        html << "<section>\n<h2>Histograms and graphs</h2>\n" << Gallery(objects, viewerFile) << "</section>\n";
      html << ViewerSection(viewerFile, firstCanvas, "the result file");
      return html.str();
    }});
  }

  // The run tree beamscan analysed for a result file: SAVE_X.root (or SAVE_mat2_X.root, the
  // second mat) in a folder D comes from D/pin/X.root.
  static fs::path RunTreeOf(const fs::path& result) {
    std::string file = result.filename().string();
    for (const char* prefix : {"SAVE_mat2_", "SAVE_"})
      if (file.rfind(prefix, 0) == 0) {
        file = file.substr(std::string(prefix).size());
        break;
      }
    return result.parent_path() / "pin" / file;
  }

  static std::string RunTable(const RunMetadata& meta, const FacilityOrigin& facility) {
    std::ostringstream html;
    html << "<section class=\"run-meta\">\n<h2>Run</h2>\n<table class=\"summary\">\n";
    auto row = [&](const std::string& what, const std::string& value, const std::string& meaning) {
      html << "<tr><td>" << HtmlEscape(what) << "</td><td>" << HtmlEscape(value) << "</td><td>" << HtmlEscape(meaning)
           << "</td></tr>\n";
    };
    const std::string noTree = "run tree not found";
    row("Ion", meta.haveRunTree ? meta.ion : noTree, "the facility's ion species, merged into the run tree");
    row("Energy", meta.haveRunTree ? meta.energy : noTree, "the facility's beam energy");
    row("Intensity", meta.haveRunTree ? meta.intensity : noTree, "the facility's nominal beam intensity");
    row("Samples", meta.haveRunTree ? std::to_string(meta.samples) : noTree, "entries of the run tree, 3000 a second");
    row("Spills", meta.spills >= 0 ? std::to_string(meta.spills) : "not readable",
        "spills scanned by beamscan (separator entries of the result tree \"newdata\")");
    row("Facility file", facility.value, facility.explanation);
    return html.str() + "</table>\n</section>\n";
  }

  // ---- intensity study pages ------------------------------------------------------------------

  void PlanStudyPage(const Study& study) {
    const std::string species = study.Species();
    const std::string id = UniquePageId("study-", species);
    const fs::path derived = options_.output / "derived" / (id + ".root");
    std::vector<Figure> graphs;
    std::vector<std::string> written;
    std::map<std::string, std::string> fitNotes;
    {
      TDirectory* saved = gDirectory;
      TFile file(derived.c_str(), "RECREATE");
      if (!file.IsOpen()) {
        outcome_->problems.push_back({derived, "cannot be created"});
      } else {
        for (const StudyTable& table : study.tables) {
          const StudyTableLayout& layout = LayoutOfStudyTable(table.stem);
          std::vector<double> x, y, ey;
          for (const auto& row : table.rows) {
            const size_t value = static_cast<size_t>(layout.valueColumn) + 1;
            if (row.size() <= value) continue;
            char* end = nullptr;
            const double xi = std::strtod(row[0].c_str(), &end);
            const double yi = std::strtod(row[value].c_str(), &end);
            double ei = 0;
            if (layout.errorColumn >= 0 && row.size() > static_cast<size_t>(layout.errorColumn) + 1)
              ei = std::strtod(row[static_cast<size_t>(layout.errorColumn) + 1].c_str(), &end);
            if (!std::isfinite(xi) || !std::isfinite(yi)) continue;
            x.push_back(xi);
            y.push_back(yi);
            ey.push_back(std::isfinite(ei) ? std::fabs(ei) : 0);
          }
          if (x.empty()) continue;
          std::vector<double> ex(x.size(), 0);
          // Calibration is the study's purpose: each column gets its straight-line fit against
          // the intensity (errors of the table as weights; unit weights when it has none).
          const bool weighted = std::any_of(ey.begin(), ey.end(), [](double e) { return e > 0; }) &&
                                std::none_of(ey.begin(), ey.end(), [](double e) { return e <= 0; });
          std::unique_ptr<TGraph> graph = weighted ? std::make_unique<TGraphErrors>(static_cast<Int_t>(x.size()), x.data(),
                                                                                  y.data(), ex.data(), ey.data())
                                                   : std::make_unique<TGraph>(static_cast<Int_t>(x.size()), x.data(), y.data());
          graph->SetName(table.stem.c_str());
          graph->SetTitle(RootText(layout.title + " against intensity (" + species + ")").c_str());
          graph->SetMarkerStyle(20);
          graph->SetMarkerColor(4);
          graph->SetLineColor(4);
          std::string fitNote = "Too few distinct intensities for a straight-line fit.";
          if (std::set<double>(x.begin(), x.end()).size() >= 2) {
            graph->Fit("pol1", "Q");
            if (TF1* line = graph->GetFunction("pol1")) {
              line->SetLineColor(2);
              fitNote = "Straight-line fit: slope " + Number(line->GetParameter(1)) + " ± " + Number(line->GetParError(1)) +
                        " per 10⁶/s, offset " + Number(line->GetParameter(0)) + " ± " + Number(line->GetParError(0)) +
                        (weighted ? "" : " (the table gives no errors: unit weights)") + ".";
            }
          }
          // A canvas of its own, with room for the tick labels beside the axis titles; numbers
          // written out in full, so that no "×10ⁿ" sits beside a title's own unit.
          auto canvas = std::make_unique<TCanvas>(table.stem.c_str(), graph->GetTitle(), 760, 520);
          canvas->SetLeftMargin(0.16f);
          canvas->SetBottomMargin(0.13f);
          canvas->SetRightMargin(0.05f);
          graph->Draw("AP");
          for (TAxis* axis : {graph->GetXaxis(), graph->GetYaxis()}) {
            axis->SetNoExponent();
            axis->CenterTitle();
          }
          // The unit in words: a superscript beside the brackets draws badly in the viewer.
          graph->GetXaxis()->SetTitle("corrected intensity I [million per second]");
          graph->GetYaxis()->SetTitle(RootText(layout.yTitle).c_str());
          graph->GetXaxis()->SetTitleOffset(1.2f);
          graph->GetYaxis()->SetTitleOffset(1.9f);
          file.WriteTObject(canvas.get(), table.stem.c_str());
          canvas.reset();  // the canvas goes before what it shows
          fitNotes[table.stem] = fitNote;
          written.push_back(table.stem);
        }
        file.Close();
      }
      gDirectory = saved;
    }
    for (const std::string& stem : written)
      graphs.push_back({AddPicture(id, derived, stem, "", true), LayoutOfStudyTable(stem).title, fitNotes[stem]});
    AttachFits(derived, graphs);
    const std::string derivedFile = "derived/" + id + ".root";

    // The runs of the study: the plot file of each and, when it was found, its result file's page.
    struct StudyRun {
      std::string resultFile, plotViewer, resultPage;
      std::vector<Figure> figures;
    };
    std::vector<StudyRun> runs;
    for (const fs::path& plotFile : study.plotFiles) {
      StudyRun run;
      std::string name = plotFile.filename().string();
      run.resultFile = name.size() > 6 ? name.substr(0, name.size() - 6) : name;
      run.plotViewer = PlaceFile(plotFile);
      const auto root = std::find_if(inputs_.roots.begin(), inputs_.roots.end(), [&](const RootInput& r) { return r.path == plotFile; });
      for (const MainObject& object : PlotFileObjects()) {
        if (root == inputs_.roots.end()) break;
        const auto key = std::find_if(root->keys.begin(), root->keys.end(), [&](const KeyEntry& k) { return k.name == object.name; });
        if (key == root->keys.end()) continue;
        run.figures.push_back({AddPicture(id, plotFile, object.name, OptionFor(key->className), false), object.name, object.caption});
      }
      AttachFits(plotFile, run.figures);
      runs.push_back(std::move(run));
    }
    studies_.push_back({id, species, study.folder.string(), study.tables.empty() ? 0 : study.tables[0].rows.size()});
    const std::string title = "Intensity study: " + species;
    pages_.push_back({id, title, [=, this] {
      std::ostringstream html;
      html << "<h1>" << HtmlEscape(title) << "</h1>\n<p class=\"source\">Tables of "
           << (study.suffix == "_int_c" ? "ratestudy_heavy" : "ratestudy_light") << " in <code>"
           << HtmlEscape(study.folder.string()) << "</code>: one line per run, in run-list order; I is the nominal "
           << "intensity / 10⁶ times the run's intensity correction intcorr.</p>\n";
      html << "<section>\n<h2>Results against intensity</h2>\n";
      if (graphs.empty())
        html << "<p class=\"note\">No table holds a finite value to plot against the intensity (the tables "
             << "below show what the study wrote: nan where its fits or normalisation failed).</p>\n";
      html << Gallery(graphs, derivedFile) << "</section>\n";
      html << "<section>\n<h2>Tables</h2>\n";
      for (const StudyTable& table : study.tables) html << StudyTableHtml(table);
      html << "</section>\n";
      if (!runs.empty()) {
        html << "<section>\n<h2>Plot files of the runs</h2>\n";
        for (const StudyRun& run : runs) {
          html << "<h3>" << HtmlEscape(run.resultFile) << "</h3>\n<p><a href=\""
               << HtmlEscape(ViewerUrl(run.plotViewer)) << "\">Open its plot file in the web viewer</a>";
          const auto page = std::find_if(otherFiles_.begin(), otherFiles_.end(), [&](const OtherFile& f) { return f.name == run.resultFile; });
          if (page != otherFiles_.end()) html << " · <a href=\"" << HtmlEscape(page->page) << ".html\">its result file</a>";
          html << "</p>\n" << Gallery(run.figures, run.plotViewer);
        }
        html << "</section>\n";
      }
      html << ViewerSection(derivedFile, written.empty() ? "" : written[0], "these graphs");
      return html.str();
    }});
  }

  static std::string StudyTableHtml(const StudyTable& table) {
    const StudyTableLayout& layout = LayoutOfStudyTable(table.stem);
    std::ostringstream html;
    html << "<table class=\"study\" id=\"table-" << HtmlEscape(table.stem) << "\">\n<caption>"
         << HtmlEscape(layout.title.empty() ? table.stem : layout.title) << " <span class=\"file\">"
         << HtmlEscape(table.path.filename().string()) << "</span></caption>\n<tr><th>" << HtmlEscape(kIntensityHeading)
         << "</th>";
    size_t width = 1;
    for (const auto& row : table.rows) width = std::max(width, row.size());
    for (size_t c = 1; c < width; ++c)
      html << "<th>" << HtmlEscape(c - 1 < layout.columns.size() ? layout.columns[c - 1] : "") << "</th>";
    html << "</tr>\n";
    for (const auto& row : table.rows) {
      html << "<tr>";
      for (size_t c = 0; c < width; ++c)
        html << "<td class=\"num\">" << (c < row.size() ? HtmlEscape(row[c]) : "") << "</td>";
      html << "</tr>\n";
    }
    if (table.rows.empty())
      html << "<tr><td colspan=\"" << width << "\">no run was processed</td></tr>\n";
    return html.str() + "</table>\n";
  }

  // ---- reconstruction pages -------------------------------------------------------------------

  void PlanReconPage(const RootInput& root) {
    const std::string name = root.path.stem().string();
    const std::string id = UniquePageId("recon-", name);
    std::string error;
    const std::optional<ReconSummary> recon = ReadRecon(root.path, kTimelinePoints, &error);
    if (!recon) {
      outcome_->problems.push_back({root.path, error});
      return;
    }
    const std::string viewerFile = PlaceFile(root.path);
    const fs::path derived = options_.output / "derived" / (id + ".root");
    std::vector<Figure> timelines, maps;
    if (WriteTimelines(*recon, derived)) {
      timelines.push_back({AddPicture(id, derived, "position_vs_frame", "", true), "Beam position over time",
                           "Reconstructed beam position of every board with beam, averaged over blocks of " +
                               std::to_string(recon->framesPerPoint) + " frames."});
      timelines.push_back({AddPicture(id, derived, "focus_vs_frame", "", true), "Beam focus over time",
                           "Reconstructed focus (FWHM) of every board with beam, same blocks."});
    }
    for (const KeyEntry& key : root.keys)
      if (key.className.rfind("TH2", 0) == 0 && key.name.rfind("TH2D_b", 0) == 0)
        maps.push_back({AddPicture(id, root.path, key.name, "colz", false), key.name, "Signal against channel of the board's frames with beam."});
    recons_.push_back({id, name, recon->frames, static_cast<int>(std::count_if(recon->boards.begin(), recon->boards.end(),
                                                                              [](const BoardTimeline& b) { return b.framesWithBeam > 0; }))});
    const std::string derivedFile = "derived/" + id + ".root";
    const ReconSummary summary = *recon;
    const fs::path source = root.path;
    pages_.push_back({id, name, [=, this] {
      std::ostringstream html;
      html << "<h1>Frame reconstruction " << HtmlEscape(name) << "</h1>\n<p class=\"source\">Reconstruction tree <code>"
           << HtmlEscape(source.string()) << "</code>: " << summary.frames << " frames, four boards.</p>\n"
           << "<table class=\"summary\">\n<tr><th>board</th><th>frames with beam</th><th>mean position [mm]</th>"
           << "<th>mean focus, FWHM [mm]</th></tr>\n";
      for (const BoardTimeline& b : summary.boards)
        html << "<tr><td>" << b.board << "</td><td class=\"num\">" << b.framesWithBeam << " of " << b.frames
             << "</td><td class=\"num\">" << (b.framesWithBeam ? Number(b.meanPosition) : "—") << "</td><td class=\"num\">"
             << (b.framesWithBeam ? Number(b.meanFocus) : "—") << "</td></tr>\n";
      html << "</table>\n";
      if (!timelines.empty()) html << "<section>\n<h2>Beam position and focus over time</h2>\n" << Gallery(timelines, derivedFile) << "</section>\n";
      if (!maps.empty()) html << "<section>\n<h2>Signal against channel</h2>\n" << Gallery(maps, viewerFile) << "</section>\n";
      html << ViewerSection(viewerFile, maps.empty() ? "" : pictures_[maps[0].picture].object, "the reconstruction tree");
      return html.str();
    }});
  }

  // Two canvases, position and focus against the frame number, one graph per board with beam.
  bool WriteTimelines(const ReconSummary& recon, const fs::path& derived) {
    TDirectory* saved = gDirectory;
    TFile file(derived.c_str(), "RECREATE");
    if (!file.IsOpen()) {
      gDirectory = saved;
      outcome_->problems.push_back({derived, "cannot be created"});
      return false;
    }
    static const short kColours[4] = {4, 2, 418, 6};
    struct Quantity {
      const char* name;
      const char* title;
      const char* yTitle;
      const std::vector<double> BoardTimeline::*values;
    };
    const Quantity quantities[2] = {{"position_vs_frame", "Beam position over time", "position [mm]", &BoardTimeline::position},
                                    {"focus_vs_frame", "Beam focus over time", "focus, FWHM [mm]", &BoardTimeline::focus}};
    for (const Quantity& q : quantities) {
      double xmin = 0, xmax = std::max<double>(1, static_cast<double>(recon.frames)), ymin = 1e300, ymax = -1e300;
      for (const BoardTimeline& b : recon.boards)
        for (double v : b.*q.values) {
          ymin = std::min(ymin, v);
          ymax = std::max(ymax, v);
        }
      if (ymin > ymax) ymin = 0, ymax = 1;
      const double margin = std::max(0.05 * (ymax - ymin), 0.5);
      auto canvas = std::make_unique<TCanvas>(q.name, q.title, 900, 500);
      TH1F* frame = new TH1F((std::string(q.name) + "_frame").c_str(), q.title, 100, xmin, xmax);
      frame->SetDirectory(nullptr);
      frame->SetStats(kFALSE);
      frame->SetMinimum(ymin - margin);
      frame->SetMaximum(ymax + margin);
      frame->GetXaxis()->SetTitle("frame");
      frame->GetYaxis()->SetTitle(q.yTitle);
      // Titles centred, clear of the tick labels at the axes' ends.
      canvas->SetBottomMargin(0.12f);
      frame->GetXaxis()->CenterTitle();
      frame->GetYaxis()->CenterTitle();
      frame->GetXaxis()->SetTitleOffset(1.15f);
      frame->Draw();
      TLegend* legend = new TLegend(0.86, 0.78, 0.98, 0.90);
      legend->SetTextSize(0.035);
      std::vector<std::unique_ptr<TGraph>> graphs;
      for (const BoardTimeline& b : recon.boards) {
        const std::vector<double>& values = b.*q.values;
        if (values.empty()) continue;
        auto graph = std::make_unique<TGraph>(static_cast<Int_t>(values.size()), b.frame.data(), values.data());
        graph->SetName(("board" + std::to_string(b.board)).c_str());
        graph->SetTitle(("board " + std::to_string(b.board)).c_str());
        graph->SetMarkerStyle(20);
        graph->SetMarkerSize(0.5);
        graph->SetMarkerColor(kColours[b.board]);
        graph->SetLineColor(kColours[b.board]);
        graph->Draw("P");
        legend->AddEntry(graph.get(), ("board " + std::to_string(b.board)).c_str(), "p");
        graphs.push_back(std::move(graph));
      }
      legend->Draw();
      file.WriteTObject(canvas.get(), q.name);
      canvas.reset();  // the canvas goes before what it shows
      graphs.clear();
      delete legend;
      delete frame;
    }
    file.Close();
    gDirectory = saved;
    return true;
  }

  // ---- pages and the index --------------------------------------------------------------------

  bool WritePage(const std::string& fileName, const std::string& title, const std::string& body, std::string* error) {
    std::ofstream out(options_.output / fileName);
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" << HtmlEscape(title)
        << "</title>\n<link rel=\"icon\" href=\"data:,\">\n<link rel=\"stylesheet\" href=\"report.css\">\n</head>\n<body>\n"
        << "<nav><a href=\"index.html\">Beam-time report</a>" << (fileName == "index.html" ? "" : " › " + HtmlEscape(title))
        << "</nav>\n<main>\n" << body << "</main>\n<script src=\"report.js\"></script>\n</body>\n</html>\n";
    out.close();
    if (!out) {
      *error = "cannot write " + (options_.output / fileName).string();
      return false;
    }
    ++outcome_->pages;
    return true;
  }

  bool WriteIndex(std::string* error) {
    std::ostringstream html;
    html << "<h1>Beam-time report</h1>\n<p class=\"source\">Made from ";
    for (size_t i = 0; i < options_.sources.size(); ++i)
      html << (i ? ", " : "") << "<code>" << HtmlEscape(options_.sources[i]) << "</code>";
    html << " on " << HtmlEscape(Today()) << ". Pictures are drawn by jsroot, as the ROOT web viewer draws them; each "
         << "page also opens its ROOT file in the viewer (start <code>node serve.mjs</code> in this folder and open "
         << "<code>http://127.0.0.1:8080/</code>).</p>\n";

    html << "<section id=\"runs\">\n<h2>Runs</h2>\n";
    if (runs_.empty()) html << "<p>No result file of beamscan was found.</p>\n";
    else {
      html << "<table class=\"runs\">\n<tr><th>run</th><th>beam-on time [s]</th><th>beam width, FWHM [mm]</th>"
           << "<th>IC1 integral [particles]</th><th>signal spread [particles]</th><th>average profile</th></tr>\n";
      for (const RunRow& run : runs_) {
        auto at = [&](size_t i) { return i < run.beaminfo.size() ? Number(run.beaminfo[i]) : std::string("—"); };
        // Values that mean nothing are said to: no accepted sample, no IC1 reading.
        const bool noBeam = run.beaminfo.size() > 1 && run.beaminfo[1] == 0;
        auto beam = [&](size_t i) { return noBeam && i < run.beaminfo.size() ? std::string(kNoBeam) : at(i); };
        const std::string seconds = noBeam ? kNoBeam : run.beaminfo.size() > 1 ? Number(run.beaminfo[1] / 3000.0) : "—";
        const std::string ic = run.beaminfo.size() > 3 && run.beaminfo[3] == 0 ? kNoIcData : at(3);
        html << "<tr><td><a href=\"" << HtmlEscape(run.page) << ".html\">" << HtmlEscape(run.name) << "</a></td><td class=\"num\">"
             << seconds << "</td><td class=\"num\">" << beam(5) << "</td><td class=\"num\">" << ic << "</td><td class=\"num\">"
             << beam(2) << "</td><td>";
        if (run.thumbnail && pictures_[*run.thumbnail].error.empty())
          html << "<a href=\"" << HtmlEscape(run.page) << ".html\"><img class=\"thumb\" src=\""
               << HtmlEscape(Relative(pictures_[*run.thumbnail].png)) << "\" alt=\"average profile of " << HtmlEscape(run.name)
               << "\"></a>";
        html << "</td></tr>\n";
      }
      html << "</table>\n";
    }
    html << "</section>\n";

    html << "<section id=\"studies\">\n<h2>Intensity study</h2>\n";
    if (studies_.empty()) html << "<p>No table of the intensity study was found.</p>\n";
    else {
      html << "<ul>\n";
      for (const StudyRow& s : studies_)
        html << "<li><a href=\"" << HtmlEscape(s.page) << ".html\">" << HtmlEscape(s.species) << "</a>: " << s.runs
             << " runs, tables in <code>" << HtmlEscape(s.folder) << "</code></li>\n";
      html << "</ul>\n";
    }
    html << "</section>\n";

    html << "<section id=\"recons\">\n<h2>Frame reconstruction</h2>\n";
    if (recons_.empty()) html << "<p>No reconstruction tree of framerecon was found.</p>\n";
    else {
      html << "<ul>\n";
      for (const ReconRow& r : recons_)
        html << "<li><a href=\"" << HtmlEscape(r.page) << ".html\">" << HtmlEscape(r.name) << "</a>: " << r.frames
             << " frames, " << r.boardsWithBeam << " of 4 boards saw beam</li>\n";
      html << "</ul>\n";
    }
    html << "</section>\n";

    std::vector<const RootInput*> runTrees;
    for (const RootInput& root : inputs_.roots)
      if (root.kind == RootKind::kRunTree) runTrees.push_back(&root);
    if (!runTrees.empty()) {
      html << "<section id=\"runtrees\">\n<h2>Run trees</h2>\n<p>The run trees found, the input of beamscan (not "
           << "drawn here; <code>rootls -t FILE</code> lists their branches):</p>\n<ul>\n";
      for (const RootInput* root : runTrees) html << "<li><code>" << HtmlEscape(root->path.string()) << "</code></li>\n";
      html << "</ul>\n</section>\n";
    }
    if (!otherFiles_.empty()) {
      html << "<section id=\"others\">\n<h2>Other result files</h2>\n<ul>\n";
      for (const OtherFile& f : otherFiles_)
        html << "<li><a href=\"" << HtmlEscape(f.page) << ".html\">" << HtmlEscape(f.name) << "</a>"
             << (f.kind == RootKind::kStudyInput ? " (input of the intensity study)" : "") << "</li>\n";
      html << "</ul>\n</section>\n";
    }
    if (!emptyFiles_.empty()) {
      html << "<section id=\"empty\">\n<h2>ROOT files with nothing to draw</h2>\n<ul>\n";
      for (const RootInput* root : emptyFiles_)
        html << "<li><code>" << HtmlEscape(root->path.string()) << "</code>: " << root->keys.size() << " keys</li>\n";
      html << "</ul>\n</section>\n";
    }
    std::vector<Problem> problems = inputs_.problems;
    problems.insert(problems.end(), outcome_->problems.begin(), outcome_->problems.end());
    if (!problems.empty()) {
      html << "<section id=\"problems\">\n<h2>Not in this report</h2>\n<ul>\n";
      for (const Problem& p : problems)
        html << "<li><code>" << HtmlEscape(p.path.string()) << "</code>: " << HtmlEscape(p.what) << "</li>\n";
      html << "</ul>\n</section>\n";
    }
    return WritePage("index.html", "Beam-time report", html.str(), error);
  }

  static std::string Today() {
    // SOURCE_DATE_EPOCH gives reproducible reports, as for the generated data.
    std::time_t now = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) now = static_cast<std::time_t>(std::atoll(epoch));
    char text[32];
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
  }

  struct StudyRow {
    std::string page, species, folder;
    size_t runs;
  };
  struct ReconRow {
    std::string page, name;
    int64_t frames;
    int boardsWithBeam;
  };
  struct OtherFile {
    std::string page, name;
    RootKind kind;
  };

  const Inputs& inputs_;
  const Options& options_;
  Outcome* outcome_;
  std::vector<Picture> pictures_;
  std::map<size_t, std::vector<FitResult>> fits_;  // by picture
  std::vector<PageRecord> pages_;
  std::vector<RunRow> runs_;
  std::vector<StudyRow> studies_;
  std::vector<ReconRow> recons_;
  std::vector<OtherFile> otherFiles_;
  std::vector<const RootInput*> emptyFiles_;
  std::set<std::string> usedFileNames_, usedPageIds_;
  std::map<std::string, std::set<std::string>> pictureNames_;
};

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlComponent(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Slug(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += (std::isalnum(c) || c == '-' || c == '_') ? static_cast<char>(c) : '_';
  return out.empty() ? "unnamed" : out;
}

bool WriteReport(const Inputs& inputs, const Options& options, Outcome* outcome, std::string* error) {
  const fs::path& out = options.output;
  std::error_code ec;
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) {
      *error = out.string() + " exists and is not a folder";
      return false;
    }
    if (!fs::is_empty(out, ec) && !fs::exists(out / kMarkerFile, ec)) {
      *error = out.string() + " is not empty and holds no earlier report: choose another folder with -o";
      return false;
    }
  }
  // Built beside its place and swapped in only when complete: a failed or interrupted report
  // leaves the earlier one as it was.
  rootlite::io::PendingOutput folder;
  if (!folder.Open(out.string(), rootlite::io::PendingOutput::Kind::kFolder, error)) return false;
  Options building = options;
  building.output = folder.TemporaryPath();
  // Messages name the report's own folder, not the one it is built in.
  const std::string built = folder.TemporaryPath();
  const auto inPlace = [&](std::string text) {
    for (size_t at = text.find(built); at != std::string::npos; at = text.find(built, at + out.string().size()))
      text.replace(at, built.size(), out.string());
    return text;
  };
  Builder builder(inputs, building, outcome);
  const bool complete = builder.Run(error) && folder.Commit(error);
  *error = inPlace(*error);
  for (auto& problem : outcome->problems) problem.path = inPlace(problem.path.string());
  return complete;
}

}  // namespace beamreport
