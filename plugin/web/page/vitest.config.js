import { defineConfig } from 'vitest/config';

// Unit tests of the page's pure parts and components run in jsdom; the browser tests drive
// Chromium from Node (vitest.browser.config.js).
export default defineConfig({
  test: {
    include: ['test/unit/**/*.test.{js,jsx}'],
    environment: 'node',
    pool: 'threads',
    // A ceiling for a heavily loaded machine, not a measure of speed.
    testTimeout: 120000,
  },
});
