import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    // The machine is shared with heavy builds; a slow run must not leave a test half done.
    testTimeout: 20000,
  },
});
