// jsroot loads its painters on the first drawing: in a fresh node that first picture takes over a
// second longer than the next (1.4 s against 0.1 s on a loaded machine). A renderer that limits
// the time of each picture draws a tiny histogram and an empty canvas before its first one, so
// the limit measures the picture's own drawing. A failure here is the real picture's to report.
export async function loadPainters(jsroot) {
   try {
      await jsroot.makeSVG({ object: jsroot.createHistogram('TH1F', 1), width: 50, height: 50 });
      await jsroot.makeSVG({ object: jsroot.create('TCanvas'), width: 50, height: 50 });
   } catch {
      // nothing: the first real picture says what is wrong
   }
}
