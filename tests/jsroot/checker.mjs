// Reads a ROOT file with jsroot (ROOT's own JavaScript reader) and compares what it sees with an
// expectation written by a C++ test. Shared by crosscheck.mjs (the command line) and selftest.mjs.
// The format of the expectation and the way jsroot represents ROOT classes are in README.md.

import { statSync } from 'node:fs';
import { resolve as resolvePath } from 'node:path';

// An array with more differing elements than this reports the first ones and a count of the rest,
// so one wrong histogram does not bury every other message.
export const MAX_ELEMENT_MISMATCHES_SHOWN = 10;

const SECTIONS = ['file', 'keys', 'objects', 'trees', 'dirs', 'readAll'];
const KEY_FIELDS = { name: 'fName', cycle: 'fCycle', className: 'fClassName', title: 'fTitle' };
const TREE_FIELDS = ['name', 'entries', 'branches', 'leaves'];
const SPECIAL_DOUBLES = { 'NaN': NaN, 'Infinity': Infinity, '-Infinity': -Infinity };
const INTEGER_TEXT = /^-?\d+$/;
const RELATIVE_TOLERANCE = 1e-12;

/** Thrown for an expectation the checker cannot use (a fault of the test, not of the file). */
export class ExpectationError extends Error {}

/** Thrown when jsroot itself is not there to run. */
export class SetupError extends Error {}

let ioModule = null, treeModule = null;

/** Loads jsroot's I/O modules only (no graphics), and its tree module only when a tree is checked. */
export async function loadJsroot(withTrees) {
   try {
      ioModule ??= await import('jsroot/io');
      if (withTrees)
         treeModule ??= await import('jsroot/tree');
   } catch (err) {
      throw new SetupError(`cannot load jsroot (${err.message}); install it with ` +
                      '"npm install --ignore-scripts" in the source directory');
   }
   return { io: ioModule, tree: treeModule };
}

// ---------------------------------------------------------------------------------------------
// Describing values in messages

function isTypedArray(v) {
   return ArrayBuffer.isView(v) && !(v instanceof DataView);
}

function isArrayLike(v) {
   return Array.isArray(v) || isTypedArray(v);
}

function isPlainObject(v) {
   return v !== null && typeof v === 'object' && !isArrayLike(v);
}

function shorten(text, limit = 80) {
   return text.length > limit ? text.slice(0, limit - 3) + '...' : text;
}

export function describe(v) {
   if (v === undefined)
      return 'nothing';
   if (v === null)
      return 'null';
   if (typeof v === 'string')
      return shorten(JSON.stringify(v));
   if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint')
      return String(v);
   if (isTypedArray(v))
      return `${v.constructor.name} of ${v.length}`;
   if (Array.isArray(v))
      return `array of ${v.length}`;
   if (typeof v === 'object')
      return v._typename ? `a ${v._typename} object` : 'an object';
   return typeof v;
}

function describeExpected(e) {
   if (isPlainObject(e))
      return e._typename ? `a ${e._typename} object` : 'an object';
   return describe(e);
}

// ---------------------------------------------------------------------------------------------
// Matching one value against an expectation pattern

function numbersMatch(actual, expected) {
   if (Number.isNaN(expected))
      return Number.isNaN(actual);
   if (actual === expected)
      return true;
   // Two integers (counts, sizes, codes) must match exactly; otherwise a relative tolerance
   // absorbs the last bits a different order of floating-point operations may change.
   if ((Number.isInteger(expected) && Number.isInteger(actual)) || !Number.isFinite(expected) || !Number.isFinite(actual))
      return false;
   return Math.abs(actual - expected) <= RELATIVE_TOLERANCE * Math.max(Math.abs(actual), Math.abs(expected));
}

// Scalar comparison; returns true when they match.
function scalarsMatch(actual, expected) {
   if (typeof expected === 'number') {
      if (typeof actual === 'number')
         return numbersMatch(actual, expected);
      if (typeof actual === 'bigint')
         return Number.isInteger(expected) && BigInt(expected) === actual;
      if (typeof actual === 'boolean')
         return Number(actual) === expected;
      return false;
   }
   if (typeof expected === 'boolean')
      return actual === expected || (typeof actual === 'number' && actual === Number(expected));
   if (typeof expected === 'string') {
      if (typeof actual === 'string')
         return actual === expected;
      if (typeof actual === 'number' && expected in SPECIAL_DOUBLES)
         return numbersMatch(actual, SPECIAL_DOUBLES[expected]);
      // 64-bit integers beyond 2^53 cannot be written as JSON numbers, so they come as text.
      if ((typeof actual === 'bigint' || Number.isInteger(actual)) && INTEGER_TEXT.test(expected))
         return BigInt(actual) === BigInt(expected);
      return false;
   }
   throw new ExpectationError(`unsupported value in the expectation: ${describe(expected)}`);
}

/**
 * Checks `actual` against the subset pattern `expected`; calls report(path, message) for every
 * difference and returns true when there was none.
 */
export function matchPattern(actual, expected, path, report) {
   if (expected === null) {
      if (actual === null || actual === undefined)
         return true;
      report(path, `jsroot ${describe(actual)}, expected null`);
      return false;
   }

   if (Array.isArray(expected)) {
      if (!isArrayLike(actual)) {
         report(path, `jsroot ${describe(actual)}, expected array of ${expected.length}`);
         return false;
      }
      let ok = true;
      if (actual.length !== expected.length) {
         report(path, `jsroot length ${actual.length}, expected length ${expected.length}`);
         ok = false;
      }
      let failed = 0;
      const quiet = () => {};
      const n = Math.min(actual.length, expected.length);
      for (let i = 0; i < n; ++i) {
         const shown = failed < MAX_ELEMENT_MISMATCHES_SHOWN;
         if (!matchPattern(actual[i], expected[i], `${path}[${i}]`, shown ? report : quiet))
            ++failed;
      }
      if (failed > MAX_ELEMENT_MISMATCHES_SHOWN)
         report(path, `${failed - MAX_ELEMENT_MISMATCHES_SHOWN} more elements differ (${failed} of ${n})`);
      return ok && failed === 0;
   }

   if (isPlainObject(expected)) {
      if (!isPlainObject(actual)) {
         report(path, `jsroot ${describe(actual)}, expected ${describeExpected(expected)}`);
         return false;
      }
      let ok = true;
      for (const [member, sub] of Object.entries(expected)) {
         const subPath = `${path}.${member}`;
         if (!(member in actual) && sub !== null) {
            report(subPath, `jsroot has no such member, expected ${describeExpected(sub)}`);
            ok = false;
            continue;
         }
         if (!matchPattern(actual[member], sub, subPath, report))
            ok = false;
      }
      return ok;
   }

   if (scalarsMatch(actual, expected))
      return true;
   report(path, `jsroot ${describe(actual)}, expected ${describe(expected)}`);
   return false;
}

// ---------------------------------------------------------------------------------------------
// Checking the expectation itself

function requireObject(v, where) {
   if (!isPlainObject(v))
      throw new ExpectationError(`${where} must be a JSON object`);
}

function requireArray(v, where) {
   if (!Array.isArray(v))
      throw new ExpectationError(`${where} must be a JSON array`);
}

function requireName(v, where) {
   if (typeof v !== 'string' || !v)
      throw new ExpectationError(`${where} needs a non-empty "name" string`);
}

function validateKeyList(keys, where) {
   requireArray(keys, where);
   keys.forEach((k, i) => {
      requireObject(k, `${where}[${i}]`);
      for (const field of Object.keys(k)) {
         if (!(field in KEY_FIELDS))
            throw new ExpectationError(`${where}[${i}] has unknown field "${field}" (known: ${Object.keys(KEY_FIELDS).join(', ')})`);
      }
      // A key may have an empty name: ROOT writes an unnamed object under "".
      if (typeof k.name !== 'string')
         throw new ExpectationError(`${where}[${i}] needs a "name" string`);
   });
}

/** Rejects expectations with misspelt sections or fields, which would otherwise check nothing. */
export function validateExpected(expected) {
   requireObject(expected, 'the expectation');
   for (const section of Object.keys(expected)) {
      if (!SECTIONS.includes(section))
         throw new ExpectationError(`unknown section "${section}" (known: ${SECTIONS.join(', ')})`);
   }
   if (expected.file !== undefined)
      requireObject(expected.file, '"file"');
   if (expected.readAll !== undefined && typeof expected.readAll !== 'boolean')
      throw new ExpectationError('"readAll" must be true or false');
   if (expected.keys !== undefined)
      validateKeyList(expected.keys, '"keys"');
   if (expected.objects !== undefined) {
      requireArray(expected.objects, '"objects"');
      expected.objects.forEach((o, i) => {
         requireObject(o, `objects[${i}]`);
         requireName(o.name, `objects[${i}]`);
         if (!('expect' in o))
            throw new ExpectationError(`objects[${i}] (${o.name}) needs an "expect" pattern`);
         if (o.complete !== undefined && typeof o.complete !== 'boolean')
            throw new ExpectationError(`objects[${i}] (${o.name}): "complete" must be true or false`);
         const extra = Object.keys(o).filter(f => f !== 'name' && f !== 'expect' && f !== 'complete');
         if (extra.length)
            throw new ExpectationError(`objects[${i}] (${o.name}) has unknown field "${extra[0]}"`);
      });
   }
   if (expected.trees !== undefined) {
      requireArray(expected.trees, '"trees"');
      expected.trees.forEach((t, i) => {
         requireObject(t, `trees[${i}]`);
         requireName(t.name, `trees[${i}]`);
         const extra = Object.keys(t).filter(f => !TREE_FIELDS.includes(f));
         if (extra.length)
            throw new ExpectationError(`trees[${i}] (${t.name}) has unknown field "${extra[0]}" (known: ${TREE_FIELDS.join(', ')})`);
         if (t.branches !== undefined) {
            requireObject(t.branches, `trees[${i}].branches`);
            for (const [b, values] of Object.entries(t.branches))
               requireArray(values, `trees[${i}].branches["${b}"]`);
         }
         if (t.leaves !== undefined)
            requireObject(t.leaves, `trees[${i}].leaves`);
         if (t.entries !== undefined && typeof t.entries !== 'number' && typeof t.entries !== 'string')
            throw new ExpectationError(`trees[${i}].entries must be a number`);
      });
   }
   if (expected.dirs !== undefined) {
      requireArray(expected.dirs, '"dirs"');
      expected.dirs.forEach((d, i) => {
         requireObject(d, `dirs[${i}]`);
         if (typeof d.path !== 'string' || !d.path)
            throw new ExpectationError(`dirs[${i}] needs a non-empty "path" string`);
         const extra = Object.keys(d).filter(f => f !== 'path' && f !== 'keys');
         if (extra.length)
            throw new ExpectationError(`dirs[${i}] (${d.path}) has unknown field "${extra[0]}"`);
         validateKeyList(d.keys ?? [], `dirs[${i}].keys`);
      });
   }
}

// ---------------------------------------------------------------------------------------------
// The sections

function keyLabel(k) {
   return `${k.fName};${k.fCycle} ${k.fClassName}`;
}

function expectedKeyLabel(k) {
   return `${k.name}${k.cycle !== undefined ? ';' + k.cycle : ''}${k.className ? ' ' + k.className : ''}`;
}

function compareKeyList(where, actualKeys, expectedKeys, out) {
   if (actualKeys.length !== expectedKeys.length) {
      out.mismatch(`${where}: jsroot lists ${actualKeys.length} keys [${actualKeys.map(keyLabel).join(', ')}], ` +
                   `expected ${expectedKeys.length} [${expectedKeys.map(expectedKeyLabel).join(', ')}]`);
      return;
   }
   expectedKeys.forEach((ek, i) => {
      for (const [field, member] of Object.entries(KEY_FIELDS)) {
         if (ek[field] !== undefined && actualKeys[i][member] !== ek[field])
            out.mismatch(`${where}[${i}].${field}: jsroot ${describe(actualKeys[i][member])}, expected ${describe(ek[field])}`);
      }
   });
}

// Finds a branch by its full name anywhere below `parent` (sub-branches of split objects included).
function findBranchByName(parent, name) {
   for (const br of parent.fBranches?.arr ?? []) {
      if (br.fName === name)
         return br;
      const sub = findBranchByName(br, name);
      if (sub)
         return sub;
   }
   return null;
}

function listBranchNames(parent, into = []) {
   for (const br of parent.fBranches?.arr ?? []) {
      into.push(br.fName);
      listBranchNames(br, into);
   }
   return into;
}

/**
 * Resolves a branch key: the full name of a branch, or "branch.leaf" for one leaf of a branch
 * (needed for leaf-list branches such as "pos" with title "x/D:y/D"). Returns null when unknown.
 */
function resolveBranchKey(tree, key) {
   const branch = findBranchByName(tree, key);
   if (branch)
      return { branch, leaf: null };
   const dot = key.lastIndexOf('.');
   if (dot <= 0)
      return null;
   const owner = findBranchByName(tree, key.slice(0, dot));
   const leaves = owner?.fLeaves?.arr ?? [];
   const leaf = leaves.find(l => l.fName === key.slice(dot + 1));
   return leaf ? { branch: owner, leaf, multiLeaf: leaves.length > 1 } : null;
}

// jsroot reuses some buffers between entries (leaf-list objects), so every value is copied.
function snapshot(v) {
   if (isTypedArray(v))
      return v.slice();
   if (Array.isArray(v))
      return v.map(snapshot);
   if (isPlainObject(v)) {
      const copy = {};
      for (const [k, x] of Object.entries(v)) {
         if (typeof x !== 'function')
            copy[k] = snapshot(x);
      }
      return copy;
   }
   return v;
}

async function readBranchValues(tree, resolved, jsroot) {
   const { TSelector, treeProcess } = jsroot.tree;
   const selector = new TSelector();
   const slotOf = new Map();
   for (const r of resolved.values()) {
      if (!slotOf.has(r.branch))
         slotOf.set(r.branch, `b${slotOf.size}`);
   }
   for (const [branch, slot] of slotOf)
      selector.addBranch(branch, slot);

   const values = new Map([...resolved.keys()].map(k => [k, []]));
   selector.Process = function() {
      for (const [key, r] of resolved) {
         let v = this.tgtobj[slotOf.get(r.branch)];
         // A branch of several leaves is read as an object with one member per leaf.
         if (r.leaf && r.multiLeaf)
            v = v?.[r.leaf.fName];
         values.get(key).push(snapshot(v));
      }
   };
   await treeProcess(tree, selector);
   return values;
}

function checkLeafClasses(where, tree, leaves, out) {
   for (const [key, want] of Object.entries(leaves)) {
      const r = resolveBranchKey(tree, key);
      if (!r) {
         out.mismatch(`${where} leaves.${key}: jsroot finds no such branch or leaf`);
         continue;
      }
      const actual = r.leaf ? r.leaf : r.branch.fLeaves.arr;
      let pattern = want;
      if (typeof want === 'string')
         pattern = { _typename: want };
      else if (Array.isArray(want))
         pattern = want.map(w => (typeof w === 'string' ? { _typename: w } : w));
      if (!r.leaf && !Array.isArray(pattern)) {
         // A single class (or pattern) for a branch names the class of its only leaf.
         if (actual.length !== 1) {
            out.mismatch(`${where} leaves.${key}: the branch has ${actual.length} leaves ` +
                         `[${actual.map(l => `${l.fName} ${l._typename}`).join(', ')}]; name one as "${key}.leaf" or give a list`);
            continue;
         }
         matchPattern(actual[0], pattern, `leaves.${key}`, (p, m) => out.mismatch(`${where} ${p}: ${m}`));
         continue;
      }
      matchPattern(actual, pattern, `leaves.${key}`, (p, m) => out.mismatch(`${where} ${p}: ${m}`));
   }
}

async function checkTree(wanted, file, jsroot, out) {
   const where = wanted.name;
   let tree;
   try {
      tree = await file.readObject(wanted.name);
   } catch (err) {
      out.failure(`${where}: jsroot cannot read it: ${err.message}`);
      return;
   }
   if (!tree || !tree.fBranches) {
      out.mismatch(`${where}: jsroot reads ${describe(tree)}, expected a TTree`);
      return;
   }
   if (wanted.entries !== undefined)
      matchPattern(tree.fEntries, wanted.entries, 'entries', (p, m) => out.mismatch(`${where} ${p}: ${m}`));
   if (wanted.leaves)
      checkLeafClasses(where, tree, wanted.leaves, out);
   if (!wanted.branches)
      return;

   const resolved = new Map();
   for (const key of Object.keys(wanted.branches)) {
      const r = resolveBranchKey(tree, key);
      if (r)
         resolved.set(key, r);
      else
         out.mismatch(`${where} ${key}: jsroot finds no such branch (branches: ${listBranchNames(tree).join(', ') || 'none'})`);
   }
   if (!resolved.size)
      return;

   let values;
   if (Number(tree.fEntries) === 0)
      values = new Map([...resolved.keys()].map(k => [k, []]));  // jsroot refuses to process empty trees
   else {
      try {
         values = await readBranchValues(tree, resolved, jsroot);
      } catch (err) {
         out.failure(`${where}: jsroot cannot read branches ${[...resolved.keys()].join(', ')}: ${err.message}`);
         return;
      }
   }
   for (const [key, got] of values) {
      const want = wanted.branches[key];
      if (got.length !== want.length)
         out.mismatch(`${where} ${key}: jsroot reads ${got.length} entries, expected ${want.length}`);
      else
         matchPattern(got, want, key, (p, m) => out.mismatch(`${where} ${p}: ${m}`));
   }
}

async function checkObject(wanted, file, out) {
   let obj;
   try {
      obj = await file.readObject(wanted.name);
   } catch (err) {
      out.failure(`${wanted.name}: jsroot cannot read it: ${err.message}`);
      return;
   }
   const report = (p, m) => out.mismatch(`${wanted.name}${p ? ' ' + p : ''}: ${m}`);
   matchPattern(obj, wanted.expect, '', report);
   if (wanted.complete)
      reportUnexpected(obj, wanted.expect, '', report);
}

// With "complete": every member jsroot read that the pattern does not name (inside the objects
// and arrays the pattern names), so that a member a reader leaves out cannot go unnoticed.
function reportUnexpected(actual, expected, path, report) {
   if (Array.isArray(expected) && isArrayLike(actual)) {
      const n = Math.min(actual.length, expected.length);
      for (let i = 0; i < n; ++i)
         reportUnexpected(actual[i], expected[i], `${path}[${i}]`, report);
      return;
   }
   if (!isPlainObject(expected) || !isPlainObject(actual))
      return;
   for (const member of Object.keys(actual)) {
      // _typename and jsroot's own bookkeeping ($kind ...) are not members of the class.
      if (member === '_typename' || member.startsWith('$') || typeof actual[member] === 'function')
         continue;
      if (member in expected)
         reportUnexpected(actual[member], expected[member], `${path}.${member}`, report);
      else
         report(`${path}.${member}`, `not in the expectation, jsroot ${describe(actual[member])}`);
   }
}

async function checkDirectory(wanted, file, out) {
   let dir;
   try {
      dir = await file.readDirectory(wanted.path);
   } catch (err) {
      out.failure(`${wanted.path}: jsroot cannot read it as a directory: ${err.message}`);
      return;
   }
   compareKeyList(`${wanted.path} keys`, dir.fKeys, wanted.keys ?? [], out);
}

// Reads every key of every directory, and every entry of every top-level branch of every tree:
// what a user browsing the file in the ROOT web viewer makes jsroot read.
async function readEverything(file, jsroot, out, setContext) {
   const walk = async (dir, prefix) => {
      for (const key of dir.fKeys) {
         if (!prefix && key.fName === 'StreamerInfo')
            continue;  // already read when the file was opened
         const name = `${prefix}${key.fName};${key.fCycle}`;
         setContext(name);
         let obj;
         try {
            obj = await file.readObject(name);
         } catch (err) {
            out.failure(`${name}: jsroot cannot read it: ${err.message}`);
            continue;
         }
         if (key.fClassName === 'TDirectory' || key.fClassName === 'TDirectoryFile')
            await walk(obj, `${prefix}${key.fName}/`);
         else if (obj?.fBranches?.arr?.length && Number(obj.fEntries) > 0)
            await readWholeTree(name, obj, jsroot, out);
      }
   };
   await walk(file, '');
}

async function readWholeTree(name, tree, jsroot, out) {
   const { TSelector, treeProcess } = jsroot.tree;
   const selector = new TSelector();
   tree.fBranches.arr.forEach((branch, i) => selector.addBranch(branch, `b${i}`));
   let entries = 0;
   selector.Process = () => { ++entries; };
   try {
      await treeProcess(tree, selector);
   } catch (err) {
      out.failure(`${name}: jsroot cannot read its branches: ${err.message}`);
      return;
   }
   if (entries !== Number(tree.fEntries))
      out.mismatch(`${name}: jsroot reads ${entries} entries of all branches, the tree says fEntries ${tree.fEntries}`);
}

/**
 * Opens `rootFile` with jsroot and checks it against `expected`. Returns
 * { mismatches: [...], failures: [...] }: mismatches are values jsroot reads differently,
 * failures are things jsroot could not read at all, including anything jsroot prints while
 * reading (it prints, then carries on, when a byte count or a streamer does not fit).
 * Throws ExpectationError for a bad expectation.
 */
export async function checkFile(rootFile, expected) {
   validateExpected(expected);
   const jsroot = await loadJsroot(Boolean(expected.trees?.length) || expected.readAll === true);
   const mismatches = [], failures = [];
   const out = { mismatch: m => mismatches.push(m), failure: m => failures.push(m) };

   // jsroot reads none of the genuine reference files with a single message, so any message
   // means it met something it did not expect.
   let context = rootFile;
   const setContext = c => { context = c; };
   const saved = { log: console.log, warn: console.warn, error: console.error };
   console.log = console.warn = console.error = (...args) =>
      failures.push(`${context}: jsroot said: ${args.map(a => (a instanceof Error ? a.message : String(a))).join(' ')}`);
   try {
      await runChecks(rootFile, expected, jsroot, out, setContext);
   } finally {
      Object.assign(console, saved);
   }
   return { mismatches, failures };
}

async function runChecks(rootFile, expected, jsroot, out, setContext) {

   // An absolute path: jsroot takes names beginning with "http" for URLs.
   const path = resolvePath(rootFile);
   let file;
   try {
      file = await jsroot.io.openFile(path);
   } catch (err) {
      out.failure(`${rootFile}: jsroot cannot open it: ${err.message}`);
      return;
   }

   // jsroot reads past the end of a file as zeros, so a truncated file could look right.
   const size = statSync(path).size;
   if (file.fEND !== size)
      out.mismatch(`file .fEND: jsroot ${file.fEND} (from the header), but the file has ${size} bytes`);

   if (expected.file)
      matchPattern(file, expected.file, '', (p, m) => out.mismatch(`file${p ? ' ' + p : ''}: ${m}`));
   if (expected.keys)
      compareKeyList('keys', file.fKeys, expected.keys, out);
   for (const wanted of expected.objects ?? []) {
      setContext(wanted.name);
      await checkObject(wanted, file, out);
   }
   for (const wanted of expected.trees ?? []) {
      setContext(wanted.name);
      await checkTree(wanted, file, jsroot, out);
   }
   for (const wanted of expected.dirs ?? []) {
      setContext(wanted.path);
      await checkDirectory(wanted, file, out);
   }
   if (expected.readAll)
      await readEverything(file, jsroot, out, setContext);
}
