// Rollup bundles scripts only: this plugin gives it what the game imports
// besides (the sprite, the chime, the font, the stylesheet) as assets it
// names with assetFileNames, makes the worker of new Worker(new URL(...,
// import.meta.url)) a chunk it names with chunkFileNames, and writes the
// page with the names Rollup gave.
import fs from 'node:fs';
import path from 'node:path';

const assetTypes = new Set(['.png', '.mp3', '.woff2', '.css']);
const workerUrl = /new URL\((['"])(\.{1,2}\/[^'"]+\.js)\1, import\.meta\.url\)/g;

export function assets({page = 'index.html'} = {}) {
  const stylesheets = [];
  return {
    name: 'recipe-assets',
    buildStart() {
      stylesheets.length = 0;
    },
    load(id) {
      const type = path.extname(id);
      if (!assetTypes.has(type)) return null;
      const ref = this.emitFile({
        type: 'asset', name: path.basename(id), source: fs.readFileSync(id),
      });
      if (type === '.css') {
        stylesheets.push(ref);
        return '';
      }
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
    transform(code, id) {
      if (!code.includes('import.meta.url')) return null;
      return code.replace(workerUrl, (match, quote, file) => {
        const ref = this.emitFile({type: 'chunk', id: path.resolve(path.dirname(id), file)});
        return `new URL(import.meta.ROLLUP_FILE_URL_${ref}, import.meta.url)`;
      });
    },
    generateBundle(options, bundle) {
      const entry = Object.values(bundle).find((file) => file.type === 'chunk' && file.isEntry);
      const links = stylesheets.map((ref) =>
        `<link rel="stylesheet" href="${this.getFileName(ref)}">`).join('\n');
      this.emitFile({
        type: 'asset', fileName: 'index.html',
        source: fs.readFileSync(page, 'utf8').replace('@CSS@', links).replace('@JS@', entry.fileName),
      });
    },
  };
}
