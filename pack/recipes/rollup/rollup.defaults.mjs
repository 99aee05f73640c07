// Rollup's own names: main.js, worker-HASH.js, and assets/NAME-HASH.EXT.
import {nodeResolve} from '@rollup/plugin-node-resolve';
import {assets} from './assets.mjs';

export default {
  input: 'main.js',
  output: {dir: 'dist', format: 'es'},
  plugins: [nodeResolve(), assets()],
};
