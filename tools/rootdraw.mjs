// Draws objects of a ROOT file (canvases, histograms, graphs, the branches of trees) with jsroot,
// the ROOT team's web graphics, into SVG, and through rsvg-convert into PNG, PDF or PostScript.
//
//   node tools/rootdraw.mjs JOBS.json [FIRST]
//
// JOBS.json: {"file": ROOT-FILE, "jobs": [{"object", "output", "option", "branch", "width",
// "height"}, ...]}. `object` is a key ("c1", "c1;2", "dir/h1"); `branch` (for a tree) the branch
// or "branch.leaf" drawn as a histogram; the extension of `output` gives the format: .svg, .png,
// .pdf, .ps, .eps, or none (PostScript, as ROOT's SaveAs). Width and height 0 draw a canvas at
// its own pixel size and anything else at 700 x 500. Jobs before FIRST are skipped.
// Standard output announces each job: "start N" before it, "ok N" or "fail N WHY" after it.
// Exit status: 0 all drawn, 1 some could not be drawn, 3 jsroot or rsvg-convert missing.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { loadPainters } from './jsroot-warmup.mjs';

const [jobsFile, firstArg] = process.argv.slice(2);
if (!jobsFile) {
   console.error('usage: node rootdraw.mjs JOBS.json [FIRST]');
   process.exit(3);
}

let jsroot;
try {
   jsroot = await import('jsroot');
} catch (e) {
   console.error(`jsroot is not installed (run "npm install --ignore-scripts" in the source tree): ${e.message}`);
   process.exit(3);
}

const { file, jobs } = JSON.parse(readFileSync(jobsFile, 'utf8'));
const formats = { svg: 'svg', png: 'png', pdf: 'pdf', ps: 'ps', eps: 'eps', '': 'ps' };

function formatOf(output) {
   const base = output.slice(output.lastIndexOf('/') + 1);
   const dot = base.lastIndexOf('.');
   return formats[dot < 0 ? '' : base.slice(dot + 1).toLowerCase()];
}

function convert(svg, format, output) {
   const run = spawnSync('rsvg-convert', ['-f', format, '-o', output], { input: svg });
   if (run.error?.code === 'ENOENT') {
      console.error('rsvg-convert is not installed (Debian package librsvg2-bin); only .svg can be written');
      process.exit(3);
   }
   if (run.status !== 0)
      throw Error(`rsvg-convert failed: ${run.stderr.toString().trim()}`);
}

let rootFile;
try {
   rootFile = await jsroot.openFile(file);
} catch (e) {
   console.error(`cannot open ${file}: ${e.message}`);
   process.exit(1);
}

// The histogram of one branch of a tree, filled over every entry as TTree::Draw("branch") does.
async function branchHistogram(tree, expr) {
   const hist = await jsroot.treeDraw(tree, { expr });
   if (!hist?._typename)
      throw Error(`branch ${expr} gives no histogram`);
   return hist;
}

await loadPainters(jsroot);

let failed = 0;
for (let index = Number(firstArg ?? 0); index < jobs.length; ++index) {
   const job = jobs[index];
   console.log(`start ${index}`);
   try {
      const format = formatOf(job.output);
      if (!format)
         throw Error(`${job.output}: unknown picture format (use .svg, .png, .pdf, .ps or .eps)`);
      // jsroot keeps key names without their quote signs (the original is the key's fRealName).
      let object = await rootFile.readObject(job.object.replace(/['"]/g, ''));
      if (!object)
         throw Error('no such object');
      if (job.branch)
         object = await branchHistogram(object, job.branch);
      const isCanvas = object._typename === 'TCanvas' && object.fCw > 0 && object.fCh > 0;
      let [width, height] = [job.width, job.height];
      if (!width || !height)
         [width, height] = isCanvas ? [object.fCw, object.fCh] : [700, 500];
      const svg = await jsroot.makeSVG({ object, option: job.option ?? '', width, height });
      if (format === 'svg')
         writeFileSync(job.output, svg);
      else
         convert(svg, format, job.output);
      console.log(`ok ${index}`);
   } catch (e) {
      ++failed;
      console.log(`fail ${index} ${String(e?.message ?? e).replace(/\s+/g, ' ')}`);
   }
}
process.exit(failed ? 1 : 0);
