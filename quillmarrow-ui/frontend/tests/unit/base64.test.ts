import { describe, expect, it } from "vitest";
import { decodeBase64 } from "../../src/lib/base64";

const bytesOf = (buffer: ArrayBuffer | null) => (buffer ? [...new Uint8Array(buffer)] : null);
const atobBytes = (text: string) => [...atob(text)].map((c) => c.charCodeAt(0));

describe("decodeBase64", () => {
  it("gives atob's bytes for every length and every byte value", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (let length = 0; length <= 260; length++) {
      const source = all.subarray(0, length % 257);
      const text = btoa(String.fromCharCode(...source));
      expect(bytesOf(decodeBase64(text))).toEqual(atobBytes(text));
    }
  });
  it.each([
    ["a length that is not a multiple of four", "QUJ"],
    ["a character outside the alphabet", "QU*D"],
    ["a character above 255", "QU\u0100D"],
    ["padding inside the text", "QQ==QUJD"],
    ["three padding characters", "Q==="],
    ["blanks", "QUJD QUJD"],
  ])("refuses %s", (_name, text) => {
    expect(decodeBase64(text)).toBeNull();
  });
});
