import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Qt WebEngine 6.4 embeds Chromium 102: every script and style must run there.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    target: ["chrome102"],
    cssTarget: ["chrome102"],
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1200,
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    // The large-frame tables take seconds on a loaded two-core machine; speed is measured by the bench.
    testTimeout: 30_000,
  },
});
