// Draws the pictures of a report with jsroot (the ROOT team's web graphics, as the web viewer
// draws them) into SVG, and turns each SVG into PNG with rsvg-convert.
//
//   node render.mjs JOBS.tsv
//
// Each line of JOBS.tsv is one picture, fields separated by tabs:
//   ROOT-FILE  OBJECT  DRAW-OPTION  WIDTH  HEIGHT  SVG-OUTPUT  PNG-OUTPUT
// OBJECT is a key ("name" or "name;cycle"); WIDTH and HEIGHT 0 draw a canvas at its own size and
// anything else at 700 x 500. Standard output announces "start N" when picture N is begun and
// "ok N" or "fail N what went wrong" when it is done (the caller stops a picture that takes too
// long). Exit status: 0 when every picture was drawn, 1 when some failed, 3 when jsroot or
// rsvg-convert cannot be run at all.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { loadPainters } from '../jsroot-warmup.mjs';

const [jobsFile] = process.argv.slice(2);
if (!jobsFile) {
   console.error('usage: node render.mjs JOBS.tsv');
   process.exit(3);
}

let jsroot;
try {
   jsroot = await import('jsroot');
} catch (e) {
   console.error(`jsroot is not installed (run scripts/setup): ${e.message}`);
   process.exit(3);
}

const jobs = readFileSync(jobsFile, 'utf8').split('\n').filter(line => line.length > 0).map(line => {
   const [file, object, option, width, height, svg, png] = line.split('\t');
   return { file, object, option, width: Number(width), height: Number(height), svg, png };
});

// rsvg-convert runs beside the drawing of the next pictures, a few at a time.
const maxConverters = Math.max(2, Math.min(8, cpus().length));
let running = 0;
const waiting = [];
let converterMissing = false;

function convert(svg, png) {
   return new Promise(resolve => {
      const start = () => {
         ++running;
         const child = spawn('rsvg-convert', ['-f', 'png', '-o', png]);
         let stderr = '';
         child.stderr.on('data', d => { stderr += d; });
         child.on('error', e => {
            if (e.code === 'ENOENT') converterMissing = true;
            finish(`rsvg-convert: ${e.message}`);
         });
         child.on('close', status => finish(status === 0 ? null : `rsvg-convert failed: ${stderr.trim()}`));
         let done = false;
         function finish(error) {
            if (done) return;
            done = true;
            --running;
            if (waiting.length) waiting.shift()();
            resolve(error);
         }
         child.stdin.on('error', () => {});
         child.stdin.end(svg);
      };
      if (running < maxConverters) start();
      else waiting.push(start);
   });
}

// The viewer centres an x-axis title 1.6 x its offset x its size below the axis, so with ROOT's
// default offset (1) and labels as large as the title the two overlap where they meet (beamscan's
// profile canvases: "position [mm]" over the last labels). In the report's pictures such a title
// is moved just below the labels, as far as the pad's bottom margin has room; the result file
// keeps its own settings, and its web-viewer link shows them.
function clearAxisTitles(pad) {
   for (const obj of pad.fPrimitives?.arr ?? []) {
      if (obj?._typename === 'TPad') {
         clearAxisTitles(obj);
         continue;
      }
      const axis = (obj?._typename?.startsWith('TH') ? obj : obj?.fHistogram)?.fXaxis;
      const size = axis?.fTitleSize, labels = axis?.fLabelOffset + axis?.fLabelSize;
      if (!axis?.fTitle || !(size > 0 && size < 1) || !(axis.fLabelSize < 1))
         continue;
      const offset = axis.fTitleOffset || 1;
      // the title's top 0.1 of its size below the labels (which the viewer moves down by 0.005),
      // its bottom above the pad's edge
      const clear = (labels + 0.005 + 0.6 * size) / (1.6 * size);
      const room = (pad.fBottomMargin - 0.55 * size) / (1.6 * size);
      if (offset < clear)
         axis.fTitleOffset = Math.max(offset, Math.min(clear, room));
   }
}

const files = new Map();
async function openFile(path) {
   if (!files.has(path))
      files.set(path, jsroot.openFile(path));
   return files.get(path);
}

// The verdict of a picture, as soon as its PNG is written.
const results = [];
let failed = 0;
function report(index, outcome) {
   results[index] = Promise.resolve(outcome).then(error => {
      if (error) {
         ++failed;
         console.log(`fail ${index} ${String(error).replace(/\s+/g, ' ')}`);
      } else {
         console.log(`ok ${index}`);
      }
   });
}

await loadPainters(jsroot);

for (const [index, job] of jobs.entries()) {
   console.log(`start ${index}`);
   try {
      const file = await openFile(job.file);
      // jsroot keeps key names without their quote signs (the original is the key's fRealName).
      const object = await file.readObject(job.object.replace(/['"]/g, ''));
      if (!object)
         throw Error(`no object ${job.object}`);
      let { width, height } = job;
      if (!width || !height) {
         const isCanvas = object._typename === 'TCanvas' && object.fCw > 0 && object.fCh > 0;
         [width, height] = isCanvas ? [object.fCw, object.fCh] : [700, 500];
      }
      if (object._typename === 'TCanvas')
         clearAxisTitles(object);
      const svg = await jsroot.makeSVG({ object, option: job.option, width, height });
      writeFileSync(job.svg, svg);
      report(index, convert(svg, job.png));
   } catch (e) {
      report(index, `cannot draw ${job.object} of ${job.file}: ${e.message ?? e}`);
   }
}
await Promise.all(results);
if (converterMissing) {
   console.error('rsvg-convert is not installed (Debian package librsvg2-bin; run scripts/setup)');
   process.exit(3);
}
process.exit(failed ? 1 : 0);
