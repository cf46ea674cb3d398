import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['test/browser/**/*.test.js'],
    environment: 'node',
    fileParallelism: false,
    // Ceilings for a heavily loaded machine; the tests wait for conditions, not for times.
    testTimeout: 600000,
    hookTimeout: 300000,
  },
});
