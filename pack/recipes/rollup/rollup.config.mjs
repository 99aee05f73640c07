// The launcher serves one flat folder and keeps a file for a year only
// when its name is NAME.HASH.EXT: every output goes beside index.html,
// named with a dot before its hash.
import {nodeResolve} from '@rollup/plugin-node-resolve';
import {assets} from './assets.mjs';

export default {
  input: 'main.js',
  output: {
    dir: 'dist',
    format: 'es',
    entryFileNames: '[name].[hash].js',
    chunkFileNames: '[name].[hash].js',
    assetFileNames: '[name].[hash][extname]',
  },
  plugins: [nodeResolve(), assets()],
};
