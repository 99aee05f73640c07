// Writes mesh.bin: a Draco-compressed square pyramid, encoded with Draco's
// own encoder. Draco files are .drc, a type the server never sends; the
// loader reads any name, so the game names it .bin.
import draco3d from 'draco3d';
import fs from 'node:fs';

const draco = await draco3d.createEncoderModule({});
const builder = new draco.MeshBuilder();
const mesh = new draco.Mesh();
const positions = new Float32Array([
  0, 1, 0, -1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1,
]);
const faces = new Uint32Array([0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 1, 3, 2, 1, 4, 3]);
builder.AddFacesToMesh(mesh, faces.length / 3, faces);
builder.AddFloatAttributeToMesh(mesh, draco.POSITION, positions.length / 3, 3, positions);
const encoder = new draco.Encoder();
const out = new draco.DracoInt8Array();
const length = encoder.EncodeMeshToDracoBuffer(mesh, out);
if (length <= 0) throw new Error('Draco could not encode the mesh');
const bytes = new Int8Array(length);
for (let i = 0; i < length; i++) bytes[i] = out.GetValue(i);
fs.writeFileSync('mesh.bin', bytes);
for (const object of [out, encoder, mesh, builder]) draco.destroy(object);
