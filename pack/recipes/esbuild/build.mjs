// The esbuild recipe: esbuild writes no page, so this script writes it
// with the names esbuild gave. Every output goes beside index.html named
// NAME.HASH.EXT. esbuild does not follow new Worker(new URL(...)): the
// worker is an entry of its own, under the name the game asks for.
// --defaults builds as esbuild does by itself.
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';

const defaults = process.argv.includes('--defaults');
const loader = {'.png': 'file', '.mp3': 'file', '.woff2': 'file'};
const named = defaults ? {} : {
  entryNames: '[name].[hash]',
  chunkNames: '[name].[hash]',
  assetNames: '[name].[hash]',
};
const result = await esbuild.build({
  entryPoints: ['main.js'], bundle: true, format: 'esm', minify: true,
  outdir: 'dist', loader, metafile: true, logLevel: 'warning', ...named,
});
await esbuild.build({
  entryPoints: ['worker.js'], bundle: true, format: 'esm', minify: true,
  outdir: 'dist', logLevel: 'warning',
});
const outputs = Object.keys(result.metafile.outputs).map((p) => path.basename(p));
const js = outputs.find((name) => name.startsWith('main') && name.endsWith('.js'));
const css = outputs.find((name) => name.endsWith('.css'));
fs.writeFileSync('dist/index.html', fs.readFileSync('index.html', 'utf8')
    .replace('@JS@', js).replace('@CSS@', css));
