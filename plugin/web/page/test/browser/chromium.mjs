import { existsSync } from 'node:fs';

export const CHROMIUM = process.env.PELMO_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
export const chromiumAvailable = () => existsSync(CHROMIUM);
