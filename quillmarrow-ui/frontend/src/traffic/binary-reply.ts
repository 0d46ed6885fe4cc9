/** A command's binary reply as one ArrayBuffer of exactly its length; anything else is refused. */
export function asBinaryReply(reply: unknown, invalidText: string): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  if (ArrayBuffer.isView(reply)) {
    const copy = new Uint8Array(reply.byteLength);
    copy.set(new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength));
    return copy.buffer;
  }
  throw new Error(invalidText);
}

export const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

export function readSafe(view: DataView, offset: number, rangeText: string): number {
  const value = view.getBigUint64(offset, true);
  if (value > MAX_SAFE) throw new Error(rangeText);
  return Number(value);
}

export const magicValue = (text: string) =>
  text.charCodeAt(0) | (text.charCodeAt(1) << 8) | (text.charCodeAt(2) << 16) | ((text.charCodeAt(3) << 24) >>> 0);
