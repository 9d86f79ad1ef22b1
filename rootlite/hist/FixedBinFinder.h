// The bin of a value on an equal-width axis by one multiplication instead of a division, with
// exactly TAxis::FindFixBin's answer. The product (x - xmin) * (n / (xmax - xmin)) and ROOT's
// n * (x - xmin) / (xmax - xmin) differ by a few units in the last place, so their integer parts
// can only differ for a value within that distance of a bin edge; there (and on axes whose scale
// is not a finite number) the bin is taken from ROOT's own expression.
#pragma once
#include <cmath>

#include "TAxis.h"

namespace rootlite {

class FixedBinFinder {
 public:
  FixedBinFinder() = default;
  explicit FixedBinFinder(const TAxis& axis) { Set(axis); }

  void Set(const TAxis& axis) {
    fNbins = axis.GetNbins();
    fXmin = axis.GetXmin();
    fXmax = axis.GetXmax();
    fVariable = axis.IsVariableBinSize();
    fScale = fNbins / (fXmax - fXmin);
    // Far above the few units in the last place of a quotient of at most fNbins + 1.
    fMargin = 1e-12 * (fNbins + 1.0);
    fFast = !fVariable && std::isfinite(fScale) && fScale > 0 && fMargin < 0.25;
  }
  // Whether this finder still describes `axis` (its bins may have been changed since).
  bool Describes(const TAxis& axis) const {
    return fNbins == axis.GetNbins() && fXmin == axis.GetXmin() && fXmax == axis.GetXmax() &&
           fVariable == axis.IsVariableBinSize();
  }

  // TAxis::FindFixBin(x) of `axis`, the axis this finder was set from.
  Int_t Find(const TAxis& axis, Double_t x) const {
    if (!fFast) return axis.FindFixBin(x);
    if (x < fXmin) return 0;
    if (!(x < fXmax)) return fNbins + 1;
    const Double_t t = (x - fXmin) * fScale;
    const Int_t below = static_cast<Int_t>(t);
    const Double_t fraction = t - below;
    if (fraction > fMargin && fraction < 1 - fMargin) return 1 + below;
    return 1 + static_cast<Int_t>(fNbins * (x - fXmin) / (fXmax - fXmin));
  }
 private:
  Int_t fNbins = -1;  // matches no axis: set on first use
  Double_t fXmin = 0, fXmax = 0, fScale = 0, fMargin = 0;
  bool fVariable = false;
  bool fFast = false;
};

}  // namespace rootlite
