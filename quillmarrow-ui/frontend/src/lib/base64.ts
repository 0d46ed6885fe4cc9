// Decodes the base64 of binary bridge results. atob plus a per-character copy cost a
// realtime snapshot of 16 MiB more than its own decoding; a table does it in one pass.
const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const VALUES = new Int16Array(256).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) VALUES[ALPHABET.charCodeAt(i)] = i;

const valueAt = (text: string, index: number) => {
  const code = text.charCodeAt(index);
  return code < 256 ? VALUES[code] : -1;
};

/** The bytes of padded base64 text, or null when it is not such text. */
export function decodeBase64(text: string): ArrayBuffer | null {
  const length = text.length;
  if (length % 4 !== 0) return null;
  const padding = length === 0 ? 0 : text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const bytes = new Uint8Array((length / 4) * 3 - padding);
  const fullGroups = padding === 0 ? length : length - 4;
  let out = 0;
  for (let i = 0; i < fullGroups; i += 4) {
    const group = (valueAt(text, i) << 18) | (valueAt(text, i + 1) << 12) | (valueAt(text, i + 2) << 6) | valueAt(text, i + 3);
    if (group < 0) return null;  // some value was -1
    bytes[out++] = group >> 16;
    bytes[out++] = (group >> 8) & 255;
    bytes[out++] = group & 255;
  }
  if (padding > 0) {
    const a = valueAt(text, length - 4);
    const b = valueAt(text, length - 3);
    const c = padding === 1 ? valueAt(text, length - 2) : 0;
    if (a < 0 || b < 0 || c < 0) return null;
    const group = (a << 18) | (b << 12) | (c << 6);
    bytes[out++] = group >> 16;
    if (padding === 1) bytes[out++] = (group >> 8) & 255;
  }
  return bytes.buffer;
}
