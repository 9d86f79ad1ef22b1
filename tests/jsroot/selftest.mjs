// node tests/jsroot/selftest.mjs TESTDATA_DIR
//
// Shows that the cross-read checker reads genuine ROOT files (written by real ROOT releases) the
// way their contents are documented, that it reports wrong expectations, and that the ways jsroot
// represents ROOT classes (README.md) hold. Exit status 0 when every case passes.

import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkFile, loadJsroot, matchPattern, validateExpected, ExpectationError,
         MAX_ELEMENT_MISMATCHES_SHOWN } from './checker.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dataDir = process.argv[2];
if (!dataDir || !existsSync(join(dataDir, 'graphs.root'))) {
   console.log(dataDir ? `${dataDir} does not hold the genuine ROOT files (graphs.root is missing)`
                       : 'usage: node selftest.mjs TESTDATA_DIR (the folder of genuine ROOT files)');
   process.exit(2);
}
const data = name => join(dataDir, name);

// ---------------------------------------------------------------------------------------------
// A minimal runner: every case runs, failures are listed at the end.

const cases = [];
function test(name, fn) { cases.push({ name, fn }); }

class Failure extends Error {}
function assert(condition, message) {
   if (!condition)
      throw new Failure(message);
}
function assertEqual(actual, expected, what) {
   const a = JSON.stringify(actual), e = JSON.stringify(expected);
   assert(a === e, `${what}:\n      got      ${a}\n      expected ${e}`);
}

async function expectClean(file, expected) {
   const r = await checkFile(file, expected);
   assert(!r.failures.length && !r.mismatches.length,
          `expected a clean check of ${file}, got:\n      ${[...r.failures, ...r.mismatches].join('\n      ')}`);
}

// Each wanted line is a string (the exact line) or a RegExp; every line reported must be wanted.
async function expectReport(file, expected, { mismatches = [], failures = [] }) {
   const r = await checkFile(file, expected);
   const same = (got, want) => got.length === want.length &&
      want.every((w, i) => (w instanceof RegExp ? w.test(got[i]) : got[i] === w));
   assert(same(r.mismatches, mismatches) && same(r.failures, failures),
          `report for ${file}:\n      got mismatches ${JSON.stringify(r.mismatches)}\n` +
          `          failures   ${JSON.stringify(r.failures)}\n      wanted mismatches ${mismatches}\n` +
          `             failures   ${failures}`);
}

const streamerInfoKey = { name: 'StreamerInfo', cycle: 1, className: 'TList', title: 'Doubly linked list' };

// ---------------------------------------------------------------------------------------------
// Matching rules, on values built here

test('matching rules: numbers, special doubles, null, arrays, subsets, 64-bit, booleans, strings', () => {
   const rows = [
      // [actual, expected, matches]
      [10, 10, true],
      [10 + 1e-9, 10, false],
      [2 ** 53 + 2, 2 ** 53, false],                // two integers match exactly
      [1 + 4e-16, 1, true],                         // a double next to an integer is a double
      [0.1 + 0.2, 0.3, true],                       // last-bit differences of doubles pass
      [0.3 * (1 + 1e-10), 0.3, false],              // ... but not more
      [-0, 0, true],
      [NaN, 'NaN', true],
      [1, 'NaN', false],
      [NaN, 1, false],
      [Infinity, 'Infinity', true],
      [-Infinity, '-Infinity', true],
      [-Infinity, 'Infinity', false],
      [1e308, 'Infinity', false],
      ['NaN', 'NaN', true],                         // a title that reads "NaN" is just text
      [undefined, null, true],
      [null, null, true],
      [0, null, false],
      [new Float64Array([1, 2.5]), [1, 2.5], true],
      [new Float64Array([1, 2.5]), [1, 2.5, 3], false],
      [[1, 2], [1, 3], false],
      [new Float32Array([1.1]), [Math.fround(1.1)], true],
      [new Float32Array([1.1]), [1.1], false],      // a float is compared as the double it is
      [{ a: 1, b: { c: 2, d: 3 } }, { b: { c: 2 } }, true],
      [{ a: 1 }, { c: null }, true],                // null also stands for an absent member
      [{ a: 1 }, { c: 1 }, false],
      [{ a: 1 }, [1], false],
      [[1], { a: 1 }, false],
      [2n ** 60n + 1n, '1152921504606846977', true], // 64-bit values beyond 2^53 as text
      [2n ** 60n, '1152921504606846977', false],
      [5n, 5, true],
      [5, '5', true],
      [true, true, true],
      [1, true, true],
      [true, 1, true],
      [false, true, false],
      ['abc', 'abc', true],
      ['abc', 'abd', false],
      [3, '3.0', false],
   ];
   rows.forEach(([actual, expected, wanted], i) => {
      const reports = [];
      const got = matchPattern(actual, expected, '', (p, m) => reports.push(m));
      assert(got === wanted, `row ${i}: ${String(actual)} against ${JSON.stringify(expected)} gave ${got}`);
      assert(got === (reports.length === 0), `row ${i}: result ${got} but reports ${JSON.stringify(reports)}`);
   });
});

test('mismatch messages name the path, the value jsroot read and the value expected', () => {
   const lines = [];
   const report = (p, m) => lines.push(`h1;1 ${p}: ${m}`);
   matchPattern({ fXaxis: { fNbins: 10 }, fArray: new Float64Array([0, 1, 2]), fTitle: 't' },
                { fXaxis: { fNbins: 12 }, fArray: [0, 1, 3], fTitle: 'u', fName: 'h1' }, '', report);
   assertEqual(lines, ['h1;1 .fXaxis.fNbins: jsroot 10, expected 12',
                       'h1;1 .fArray[2]: jsroot 2, expected 3',
                       'h1;1 .fTitle: jsroot "t", expected "u"',
                       'h1;1 .fName: jsroot has no such member, expected "h1"'], 'lines');
});

test('an array with many differing elements shows the first ones and counts the rest', () => {
   const n = MAX_ELEMENT_MISMATCHES_SHOWN + 7;
   const lines = [];
   matchPattern(new Float64Array(n), Array.from({ length: n }, () => 1), '.fArray', (p, m) => lines.push(`${p}: ${m}`));
   assertEqual(lines.length, MAX_ELEMENT_MISMATCHES_SHOWN + 1, 'number of lines');
   assertEqual(lines.at(-1), `.fArray: 7 more elements differ (${n} of ${n})`, 'last line');
});

test('misspelt or malformed expectations are refused instead of checking nothing', () => {
   const bad = [
      [{ object: [] }, /unknown section "object"/],
      [[], /must be a JSON object/],
      [{ objects: [{ name: 'h' }] }, /needs an "expect" pattern/],
      [{ objects: [{ name: 'h', expect: {}, expected: {} }] }, /unknown field "expected"/],
      [{ keys: [{ name: 'h', class: 'TH1D' }] }, /unknown field "class"/],
      [{ keys: [{ cycle: 1 }] }, /needs a "name" string/],
      [{ trees: [{ name: 't', branches: { x: 3 } }] }, /branches\["x"\] must be a JSON array/],
      [{ trees: [{ name: 't', branch: {} }] }, /unknown field "branch"/],
      [{ dirs: [{ keys: [] }] }, /needs a non-empty "path"/],
      [{ readAll: 'yes' }, /"readAll" must be true or false/],
   ];
   for (const [expected, why] of bad) {
      let error = null;
      try {
         validateExpected(expected);
      } catch (err) {
         error = err;
      }
      assert(error instanceof ExpectationError && why.test(error.message),
             `${JSON.stringify(expected)}: got ${error?.message ?? 'no error'}`);
   }
});

// ---------------------------------------------------------------------------------------------
// Genuine files read as documented

test('graphs.root: keys, TGraph, TGraphErrors and TGraphAsymmErrors values', async () => {
   const x = [1, 2, 3, 4], y = [2, 4, 6, 8], e = f => x.map(v => v * f);
   await expectClean(data('graphs.root'), {
      keys: [
         { name: 'tg', cycle: 1, className: 'TGraph', title: 'graph without errors' },
         { name: 'tge', cycle: 1, className: 'TGraphErrors', title: 'graph with errors' },
         { name: 'tgae', cycle: 1, className: 'TGraphAsymmErrors', title: 'graph with asymmetric errors' },
         streamerInfoKey,
      ],
      file: { fVersion: 60806, fBEGIN: 100, fCompress: 1, fEND: 5093 },
      objects: [
         { name: 'tg;1', expect: { _typename: 'TGraph', fName: 'tg', fNpoints: 4, fX: x, fY: y,
                                   fFunctions: { _typename: 'TList', arr: [], opt: [] },
                                   fHistogram: null, fMinimum: -1111, fMaximum: -1111,
                                   fBits: 0x03000408, fUniqueID: 0 } },
         { name: 'tge;1', expect: { _typename: 'TGraphErrors', fX: x, fY: y, fEX: e(0.1), fEY: e(0.2) } },
         { name: 'tgae;1', expect: { _typename: 'TGraphAsymmErrors', fX: x, fY: y, fEXlow: e(0.1),
                                     fEXhigh: e(0.2), fEYlow: e(0.3), fEYhigh: e(0.4) } },
      ],
   });
});

test('uproot-histograms.root: TH1F "one" axis, statistics and bin contents', async () => {
   const bins = [0, 68, 285, 755, 1580, 2296, 2286, 1570, 795, 289, 76, 0];
   assertEqual(bins.reduce((a, b) => a + b), 10000, 'contents add up to the entries');
   await expectClean(data('uproot-histograms.root'), {
      keys: [
         { name: 'one', cycle: 1, className: 'TH1F', title: 'numero uno' },
         { name: 'two', cycle: 1, className: 'TH1F', title: 'numero dos' },
         { name: 'three', cycle: 1, className: 'TH1F', title: 'numero tres' },
         streamerInfoKey,
      ],
      file: { fVersion: 60804, fCompress: 0 },
      objects: [{ name: 'one;1', expect: {
         _typename: 'TH1F', fName: 'one', fTitle: 'numero uno', fNcells: 12,
         fXaxis: { _typename: 'TAxis', fName: 'xaxis', fNbins: 10, fXmin: -3, fXmax: 3, fXbins: [] },
         fEntries: 10000, fTsumw: 10000, fTsumw2: 10000, fSumw2: [], fArray: bins,
         fFunctions: { _typename: 'TList', arr: [] }, fBuffer: [] } }],
   });
});

test('dirs-6.14.00.root: nested directory keys and a histogram inside', async () => {
   const dirKey = n => ({ name: n, cycle: 1, className: 'TDirectory', title: n });
   await expectClean(data('dirs-6.14.00.root'), {
      keys: [dirKey('dir1'), dirKey('dir2'), dirKey('dir3'), streamerInfoKey],
      dirs: [
         { path: 'dir1', keys: [dirKey('dir11')] },
         { path: 'dir1/dir11', keys: [{ name: 'h1', cycle: 1, className: 'TH1F', title: 'h1' }] },
         { path: 'dir2', keys: [] },
      ],
      objects: [{ name: 'dir1/dir11/h1;1', expect: { _typename: 'TH1F', fName: 'h1' } }],
   });
});

test('uproot-simple.root: tree "tree" one/I, two/F, three/C with leaf classes', async () => {
   await expectClean(data('uproot-simple.root'), {
      trees: [{ name: 'tree;1', entries: 4,
                leaves: { one: 'TLeafI', two: 'TLeafF', three: 'TLeafC' },
                branches: { one: [1, 2, 3, 4],
                            two: [1.1, 2.2, 3.3, 4.4].map(Math.fround),
                            three: ['uno', 'dos', 'tres', 'quatro'] } }],
   });
});

test('uproot-leaflist.root: leaf-list branch x/D:y/I:z/B by leaf and as whole entries', async () => {
   const x = [1.1, 2.2, 3.3, 4, 5.5], y = [1, 2, 3, 4, 5], z = [97, 98, 99, 100, 101];
   await expectClean(data('uproot-leaflist.root'), {
      trees: [{ name: 'tree;1', entries: 5,
                leaves: { leaflist: ['TLeafD', 'TLeafI', 'TLeafB'], 'leaflist.z': 'TLeafB' },
                branches: { 'leaflist.x': x, 'leaflist.y': y, 'leaflist.z': z,
                            leaflist: x.map((v, i) => ({ x: v, y: y[i], z: z[i] })) } }],
   });
});

// The uproot sample files hold, for entry e, values that follow simple rules; three files with
// the same content in different compressions must all give them.
function sampleExpectation() {
   const entries = Array.from({ length: 30 }, (_, e) => e);
   const counted = (e, step) => Array.from({ length: e % 5 }, (_, k) => (e - (e % 5) - 15) + step * k);
   return { trees: [{ name: 'sample;1', entries: 30,
      leaves: { n: 'TLeafI', b: 'TLeafO', i4: 'TLeafI', u4: { _typename: 'TLeafI', fIsUnsigned: true },
                i8: 'TLeafL', f4: 'TLeafF', f8: 'TLeafD', str: 'TLeafC', Ai4: { fLeafCount: { fName: 'n' } } },
      branches: {
         n: entries.map(e => e % 5),
         b: entries.map(e => e % 2 === 0),
         ab: entries.map(e => (e % 2 ? [true, false, true] : [false, true, false])),
         i2: entries.map(e => e - 15),
         u2: entries,
         i4: entries.map(e => e - 15),
         ai4: entries.map(e => [e - 14, e - 13, e - 12]),
         Ai4: entries.map(e => counted(e, 2)),
         i8: entries.map(e => e - 15),
         Ai8: entries.map(e => counted(e, 2)),
         u8: entries,
         f4: entries.map(e => Math.fround(-14.9 + e)),
         f8: entries.map(e => -14.9 + e),
         Af8: entries.map(e => counted(e, 1.1)),
         str: entries.map(e => `hey-${e}`),
      } }] };
}

for (const compression of ['uncompressed', 'zlib', 'lz4']) {
   test(`uproot-sample-6.20.04-${compression}.root: every scalar type, fixed and counted arrays`, async () => {
      await expectClean(data(`uproot-sample-6.20.04-${compression}.root`), sampleExpectation());
   });
}

test('ZSTD and LZMA files: jsroot decompresses the tree records', async () => {
   await expectClean(data('uproot-Zmumu-zstd.root'), {
      file: { fCompress: 505 },
      trees: [{ name: 'events;1', entries: 2304, leaves: { Type: 'TLeafC', Run: 'TLeafI', E1: 'TLeafD' } }],
   });
   await expectClean(data('uproot-HZZ-lzma.root'), {
      file: { fCompress: 204 },
      trees: [{ name: 'events;1', entries: 2421, leaves: { Jet_Px: { _typename: 'TLeafF', fLeafCount: { fName: 'NJet' } } } }],
   });
});

test('tcanvas.root: canvas primitives, the graph drawn "alp" and its fitted pol1 in fFunctions', async () => {
   // The straight-line least-squares fit of the five points, computed here: ROOT's fit result
   // stored in the file must agree (errors scaled by sqrt(chi2/ndf), as ROOT does for graphs
   // without errors).
   const x = [0, 1, 2, 3, 4], y = [0, 2, 4, 1, 3], n = x.length;
   const mx = x.reduce((a, b) => a + b) / n, my = y.reduce((a, b) => a + b) / n;
   const sxx = x.reduce((a, v) => a + (v - mx) ** 2, 0);
   const slope = x.reduce((a, v, i) => a + (v - mx) * (y[i] - my), 0) / sxx, offset = my - slope * mx;
   const chi2 = x.reduce((a, v, i) => a + (y[i] - offset - slope * v) ** 2, 0), ndf = n - 2;
   const scale = Math.sqrt(chi2 / ndf);
   const errors = [Math.sqrt(x.reduce((a, v) => a + v * v, 0) / (n * sxx)) * scale, scale / Math.sqrt(sxx)];
   await expectClean(data('tcanvas.root'), {
      keys: [{ name: 'c1', cycle: 1, className: 'TCanvas', title: 'c1-title' }, streamerInfoKey],
      objects: [{ name: 'c1;1', expect: {
         _typename: 'TCanvas', fName: 'c1', fTitle: 'c1-title',
         fPrimitives: { _typename: 'TList', name: '', opt: ['alp'], arr: [{
            _typename: 'TGraph', fName: 'Graph', fNpoints: n, fX: x, fY: y,
            fHistogram: { _typename: 'TH1F', fName: 'Graph' },
            fFunctions: { _typename: 'TList', opt: [''], arr: [{
               _typename: 'TF1', fName: 'pol1', fNpar: 2, fNDF: ndf, fChisquare: chi2, fParErrors: errors,
               fParams: null,
               fFormula: { _typename: 'TFormula', fFormula: '([p0]+[p1]*x)', fClingParameters: [offset, slope],
                           fParams: [{ first: 'p0', second: 0 }, { first: 'p1', second: 1 }] } }] } }] } } }],
   });
});

test('tformula.root: a TF1 without formula keeps its parameters in TF1Parameters', async () => {
   await expectClean(data('tformula.root'), {
      objects: [{ name: 'func2;1', expect: { _typename: 'TF1', fFormula: null, fNpar: 2,
                                             fParams: { _typename: 'TF1Parameters', fParameters: [10, 20], fParNames: ['p0', 'p1'] } } }],
   });
});

test('tprofile.root: StreamerInfo list, TObjArray of elements, listOfRules of TObjString', async () => {
   const classes = ['TProfile', 'TH1D', 'TH1', 'TNamed', 'TObject', 'TAttLine', 'TAttFill', 'TAttMarker', 'TAxis',
                    'TAttAxis', 'THashList', 'TList', 'TSeqCollection', 'TCollection', 'TString', 'TProfile2D',
                    'TH2D', 'TH2'];
   const arr = classes.map(name => ({ _typename: 'TStreamerInfo', fName: name }));
   arr.push({
      _typename: 'TList', name: 'listOfRules', fBits: 0x02004000,
      arr: [{ _typename: 'TObjString', fString: 'type=read sourceClass="TProfile" targetClass="TProfile" version="[1-5]" ' +
              'source="" target="fBinSumw2" code="{ fBinSumw2.Reset(); }" ' },
            { _typename: 'TObjString', fString: 'type=read sourceClass="TProfile2D" targetClass="TProfile2D" version="[1-6]" ' +
              'source="" target="fBinSumw2" code="{ fBinSumw2.Reset(); }" ' }] });
   arr[0] = { _typename: 'TStreamerInfo', fName: 'TProfile', fClassVersion: 7, fBits: 0x03010000,
              fElements: { _typename: 'TObjArray', name: '', fLast: 7, fLowerBound: 0, fBits: 0x02000000,
                           arr: Array.from({ length: 8 }, () => ({})) } };
   await expectClean(data('tprofile.root'), {
      objects: [{ name: 'StreamerInfo;1', expect: { _typename: 'TStreamerInfoList', fBits: 0x02000000, name: '', arr } }],
   });
});

// ---------------------------------------------------------------------------------------------
// How jsroot represents things (each statement here is one the README makes)

test('conventions: containers, arrays, fBits and the key list', async () => {
   const { io } = await loadJsroot(false);
   const graphs = await io.openFile(data('graphs.root'));
   const tg = await graphs.readObject('tg;1');
   assert(tg.fX instanceof Float64Array, 'TGraph fX is a Float64Array');
   assert(Array.isArray(tg.fFunctions.arr) && Array.isArray(tg.fFunctions.opt), 'TList has arr and opt arrays');
   assertEqual(tg.fBits, 0x03000408, 'fBits is the stored value, kIsOnHeap|kNotDeleted not masked');
   assertEqual(graphs.fKeys.at(-1).fName, 'StreamerInfo', 'the StreamerInfo key is listed last among the top keys');

   const hist = await (await io.openFile(data('uproot-histograms.root'))).readObject('one;1');
   assert(hist.fArray instanceof Float32Array && hist.fArray.length === hist.fNcells, 'TH1F fArray: Float32Array of fNcells');
   assert(hist.fSumw2 instanceof Float64Array && hist.fXaxis.fXbins instanceof Float64Array, 'TArrayD members are Float64Array');
   assert(Array.isArray(hist.fBuffer), 'TH1 fBuffer is a plain array');

   const profile = await (await io.openFile(data('tprofile.root'))).readObject('p1d;1');
   assert(profile.fArray instanceof Float64Array && profile.fArray.length === profile.fNcells, 'TH1D (TArrayD) fArray: Float64Array');

   const tree = await (await io.openFile(data('uproot-simple.root'))).readObject('tree;1');
   assertEqual([tree.fBranches._typename, tree.fBranches.$kind, tree.fBranches.fLast, tree.fBranches.arr.length],
               ['TObjArray', 'TObjArray', 2, 3], 'TObjArray: arr, fLast = length - 1');
});

test('conventions: tree values per leaf type', async () => {
   const { io, tree: treeApi } = await loadJsroot(true);
   const tree = await (await io.openFile(data('uproot-sample-6.20.04-uncompressed.root'))).readObject('sample;1');
   const names = ['b', 'ab', 'i8', 'ai8', 'Ai4', 'ai1', 'str'];
   const first = {};
   const selector = new treeApi.TSelector();
   names.forEach(n => selector.addBranch(n));
   selector.Process = function(entry) {
      if (entry === 14)
         names.forEach(n => { first[n] = this.tgtobj[n]; });
   };
   await treeApi.treeProcess(tree, selector);
   assertEqual(typeof first.b, 'boolean', 'TLeafO scalar');
   assert(first.ab instanceof Uint8Array, 'TLeafO array is a Uint8Array of 0/1');
   assertEqual(typeof first.i8, 'number', 'TLeafL scalar within 2^53');
   assert(Array.isArray(first.ai8), 'TLeafL array is a plain array');
   assert(first.Ai4 instanceof Int32Array && first.Ai4.length === 4, 'counted TLeafI array is an Int32Array');
   // Signed char arrays are read as a string, cut at the first zero byte: entry 14 holds 0, 1, 2.
   assertEqual(first.ai1, '', 'TLeafB fixed array');
   assertEqual(first.str, 'hey-14', 'TLeafC');
});

test('conventions: jsroot mis-decodes Long64 values below -2^31 whose low word is under 2^31', async () => {
   const { io } = await loadJsroot(false);
   const decode = v => {
      const view = new DataView(new ArrayBuffer(8));
      view.setBigInt64(0, BigInt(v));
      return new io.TBuffer(view, 0, null).ntoi8();
   };
   assertEqual([decode(-15), decode(-10000000000), decode(2 ** 53 + 2)].map(String), ['-15', '-10000000000', '9007199254740994'], 'decoded right');
   // If jsroot is fixed, this case fails: drop the warning from README.md then.
   assertEqual(decode(-3000000000), 1294967296, '-3e9 comes back wrong');
});

// ---------------------------------------------------------------------------------------------
// Wrong expectations on genuine files must be reported

test('wrong values, lengths, keys and members are reported, one line each', async () => {
   const wrong = [0, 68, 285, 755, 1580, 2297, 2286, 1570, 795, 289, 76, 0];
   await expectReport(data('uproot-histograms.root'), {
      keys: [{ name: 'one' }, { name: 'two', className: 'TH1D' }, { name: 'three' }, { name: 'StreamerInfo' }],
      objects: [{ name: 'one;1', expect: { fXaxis: { fNbins: 12, fXmin: -3.0000001 }, fArray: wrong, fSumw2: [1],
                                           fTitle: 'numero dos', fNoSuchMember: 0, fFunctions: null } }],
   }, { mismatches: [
      'keys[1].className: jsroot "TH1F", expected "TH1D"',
      'one;1 .fXaxis.fNbins: jsroot 10, expected 12',
      'one;1 .fXaxis.fXmin: jsroot -3, expected -3.0000001',
      'one;1 .fArray[5]: jsroot 2296, expected 2297',
      'one;1 .fSumw2: jsroot length 0, expected length 1',
      'one;1 .fTitle: jsroot "numero uno", expected "numero dos"',
      'one;1 .fNoSuchMember: jsroot has no such member, expected 0',
      'one;1 .fFunctions: jsroot a TList object, expected null',
   ] });
});

test('with "complete", every member the pattern leaves out is reported, nested ones too', async () => {
   const r = await checkFile(data('graphs.root'), {
      objects: [{ name: 'tg;1', complete: true, expect: { fNpoints: 4, fFunctions: { arr: [], opt: [] } } }] });
   const has = line => r.mismatches.includes(line);
   assert(has('tg;1 .fX: not in the expectation, jsroot Float64Array of 4') &&
          has('tg;1 .fFunctions.fBits: not in the expectation, jsroot 50331648') &&
          has('tg;1 .fUniqueID: not in the expectation, jsroot 0'),
          `members left out are not all reported: ${JSON.stringify(r.mismatches)}`);
   assert(!r.mismatches.some(m => /fNpoints|_typename|\$/.test(m)) && r.failures.length === 0,
          `members named, the class name or jsroot's bookkeeping reported: ${JSON.stringify(r)}`);
});

test('a key list without the StreamerInfo key jsroot appends is reported with both lists', async () => {
   await expectReport(data('graphs.root'), {
      keys: [{ name: 'tg', cycle: 1 }, { name: 'tge', cycle: 1 }, { name: 'tgae', cycle: 1 }],
   }, { mismatches: ['keys: jsroot lists 4 keys [tg;1 TGraph, tge;1 TGraphErrors, tgae;1 TGraphAsymmErrors, ' +
                     'StreamerInfo;1 TList], expected 3 [tg;1, tge;1, tgae;1]'] });
});

test('wrong tree entries, values, leaf classes and unknown branches are reported', async () => {
   await expectReport(data('uproot-simple.root'), {
      trees: [{ name: 'tree;1', entries: 5,
                leaves: { two: 'TLeafD', nope: 'TLeafI' },
                branches: { one: [1, 2, 3, 5], two: [1.1, 2.2, 3.3, 4.4], three: ['uno', 'dos', 'tres'], four: [] } }],
   }, { mismatches: [
      'tree;1 entries: jsroot 4, expected 5',
      'tree;1 leaves.two._typename: jsroot "TLeafF", expected "TLeafD"',
      'tree;1 leaves.nope: jsroot finds no such branch or leaf',
      'tree;1 four: jsroot finds no such branch (branches: one, two, three)',
      'tree;1 one[3]: jsroot 4, expected 5',
      `tree;1 two[0]: jsroot ${Math.fround(1.1)}, expected 1.1`,
      `tree;1 two[1]: jsroot ${Math.fround(2.2)}, expected 2.2`,
      `tree;1 two[2]: jsroot ${Math.fround(3.3)}, expected 3.3`,
      `tree;1 two[3]: jsroot ${Math.fround(4.4)}, expected 4.4`,
      'tree;1 three: jsroot reads 4 entries, expected 3',
   ] });
   await expectReport(data('uproot-leaflist.root'), {
      trees: [{ name: 'tree;1', leaves: { leaflist: 'TLeafD' }, branches: { 'leaflist.w': [] } }],
   }, { mismatches: [
      'tree;1 leaves.leaflist: the branch has 3 leaves [x TLeafD, y TLeafI, z TLeafB]; name one as "leaflist.leaf" or give a list',
      'tree;1 leaflist.w: jsroot finds no such branch (branches: leaflist)',
   ] });
});

test('wrong directory contents are reported; missing objects and directories are read failures', async () => {
   await expectReport(data('dirs-6.14.00.root'), {
      dirs: [{ path: 'dir1/dir11', keys: [{ name: 'h2', className: 'TH1F' }] }, { path: 'dir4', keys: [] }],
      objects: [{ name: 'dir1/dir11/h2', expect: {} }],
      trees: [{ name: 'dir1/dir11/h1;1', entries: 1 }],
   }, {
      mismatches: ['dir1/dir11/h1;1: jsroot reads a TH1F object, expected a TTree',
                   'dir1/dir11 keys[0].name: jsroot "h1", expected "h2"'],
      failures: ['dir1/dir11/h2: jsroot cannot read it: Key not found h2',
                 /^dir4: jsroot cannot read it as a directory: Key not found dir4/],
   });
});

test('a truncated copy of a genuine file is never reported clean', async () => {
   const dir = mkdtempSync(join(tmpdir(), 'jsroot-selftest-'));
   try {
      const original = data('graphs.root'), cut = join(dir, 'graphs-cut.root');
      const bytes = readFileSync(original);
      for (const keep of [bytes.length - 1, Math.floor(bytes.length / 2), 300]) {
         writeFileSync(cut, bytes.subarray(0, keep));
         const r = await checkFile(cut, { objects: [{ name: 'tg;1', expect: { fX: [1, 2, 3, 4] } }] });
         assert(r.mismatches.length + r.failures.length > 0, `cut to ${keep} bytes passed`);
         if (keep === bytes.length - 1)
            assertEqual(r.mismatches[0], `file .fEND: jsroot ${bytes.length} (from the header), but the file has ${keep} bytes`, 'size line');
      }
      copyFileSync(original, join(dir, 'http-named.root'));   // a name jsroot would take for a URL
      await expectClean(join(dir, 'http-named.root'), { objects: [{ name: 'tg;1', expect: { fNpoints: 4 } }] });
   } finally {
      rmSync(dir, { recursive: true, force: true });
   }
});

test('readAll: every key, directory and tree branch of every genuine file reads without a message', async () => {
   for (const name of readdirSync(dataDir).filter(n => n.endsWith('.root')).sort())
      await expectClean(data(name), { readAll: true });
});

test('what jsroot prints while reading is a failure, even when the values it got are right', async () => {
   // Raise the byte count of the TH1F record "one" (uncompressed in this file) by 4: jsroot
   // still reads every member, then complains that the record did not end where it said.
   const dir = mkdtempSync(join(tmpdir(), 'jsroot-selftest-'));
   try {
      const { io } = await loadJsroot(false);
      const original = data('uproot-histograms.root');
      const key = (await io.openFile(original)).fKeys.find(k => k.fName === 'one');
      const bytes = Buffer.from(readFileSync(original));
      const at = key.fSeekKey + key.fKeylen;
      bytes.writeUInt32BE(bytes.readUInt32BE(at) + 4, at);
      const patched = join(dir, 'histograms-bytecount.root');
      writeFileSync(patched, bytes);
      await expectReport(patched, { objects: [{ name: 'one;1', expect: { fNcells: 12, fEntries: 10000 } }] },
                         { failures: [/^one;1: jsroot said: Missmatch in TH1F:2 bytecount expected = \d+ {2}got = \d+$/] });
   } finally {
      rmSync(dir, { recursive: true, force: true });
   }
});

// ---------------------------------------------------------------------------------------------
// The command line: status codes and printed lines

test('crosscheck.mjs exits 0 on a match, 1 on mismatches, 2 when it cannot read or check', () => {
   const dir = mkdtempSync(join(tmpdir(), 'jsroot-selftest-'));
   try {
      const write = (name, value) => {
         const p = join(dir, name);
         writeFileSync(p, typeof value === 'string' ? value : JSON.stringify(value));
         return p;
      };
      const good = write('good.json', { objects: [{ name: 'tg;1', expect: { fNpoints: 4 } }] });
      const wrong = write('wrong.json', { objects: [{ name: 'tg;1', expect: { fNpoints: 5 } }] });
      const missing = write('missing.json', { objects: [{ name: 'nothere;1', expect: {} }] });
      const misspelt = write('misspelt.json', { object: [] });
      const broken = write('broken.json', '{"objects": [');
      const notRoot = write('not-root.root', 'this is not a ROOT file');
      const graphs = data('graphs.root');
      const rows = [
         [[graphs, good], 0, /^$/],
         [[graphs, wrong], 1, /^tg;1 \.fNpoints: jsroot 4, expected 5\n$/],
         [[graphs, missing], 2, /^nothere;1: jsroot cannot read it: Key not found nothere\n$/],
         [[notRoot, good], 2, /jsroot cannot open it: Not a ROOT file/],
         [[join(dir, 'absent.root'), good], 2, /absent\.root: jsroot cannot open it/],
         [[graphs, misspelt], 2, /bad expectation .*misspelt\.json: unknown section "object"/],
         [[graphs, broken], 2, /cannot read the expectation .*broken\.json/],
         [[graphs], 2, /^usage:/],
      ];
      for (const [args, status, output] of rows) {
         const run = spawnSync(process.execPath, [join(here, 'crosscheck.mjs'), ...args], { encoding: 'utf8' });
         assert(run.status === status && output.test(run.stdout),
                `crosscheck ${args.join(' ')}: status ${run.status} (wanted ${status}), output ${JSON.stringify(run.stdout)}`);
      }
   } finally {
      rmSync(dir, { recursive: true, force: true });
   }
});

// ---------------------------------------------------------------------------------------------

let failed = 0;
for (const c of cases) {
   try {
      await c.fn();
      console.log(`ok   ${c.name}`);
   } catch (err) {
      ++failed;
      console.log(`FAIL ${c.name}\n      ${err instanceof Failure ? err.message : err.stack}`);
   }
}
console.log(failed ? `${failed} of ${cases.length} cases failed` : `all ${cases.length} cases passed`);
process.exitCode = failed ? 1 : 0;
