import React from 'react';

const PATHS = {
  lock: 'M7 10V7a5 5 0 0 1 10 0v3 M6 10h12a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2v-8a2 2 0 0 1 2-2 M12 15v3',
  'cloud-upload': 'M12 13v8 M4 14.899A7 7 0 1 1 15.71 8h1.79a4.5 4.5 0 0 1 2.5 8.242 M8 17l4-4 4 4',
  'cloud-download': 'M12 13v8 M4 14.899A7 7 0 1 1 15.71 8h1.79a4.5 4.5 0 0 1 2.5 8.242 M8 17l4 4 4-4',
  history: 'M3 12a9 9 0 1 0 9-9 9.75 9.75 0 0 0-6.74 2.74L3 8 M3 3v5h5 M12 7v5l4 2',
  'rotate-ccw': 'M3 12a9 9 0 1 0 9-9 9.75 9.75 0 0 0-6.74 2.74L3 8 M3 3v5h5',
  'git-branch': 'M6 3v12 M18 9a9 9 0 0 1-9 9 M21 6a3 3 0 1 1-6 0a3 3 0 1 1 6 0 M9 18a3 3 0 1 1-6 0a3 3 0 1 1 6 0',
  folder: 'M3 7Q3 5 5 5H8.8Q10 5 10.8 5.8L12.2 7.2Q13 8 14.2 8H19Q21 8 21 10V18Q21 20 19 20H5Q3 20 3 18Z',
  rocket: 'M4.5 16.5c-1.5 1.26-2 5-2 5s3.74-.5 5-2c.71-.84.7-2.13-.09-2.91a2.18 2.18 0 0 0-2.91-.09z m7.5-1.5-3-3a22 22 0 0 1 2-3.95A12.88 12.88 0 0 1 22 2c0 2.72-.78 7.5-6 11a22.35 22.35 0 0 1-4 2z M9 12H4s.55-3.03 2-4c1.62-1.08 5 0 5 0 M12 15v5s3.03-.55 4-2c1.08-1.62 0-5 0-5',
  plus: 'M12 2v20 M2 12h20',
  check: 'M3 12l6 7L22 3',
};

export const iconPath = (name) => PATHS[name] ?? PATHS.folder;
// The line stays 1.55 px wide on screen at every size.
export const iconStroke = (size) => (1.55 * 24) / size;

export function Icon({ name, size = 15, className }) {
  const common = { className, 'aria-hidden': true, fill: 'none', stroke: 'currentColor', focusable: 'false' };
  if (name === 'back') {
    return (
      <svg {...common} width={5} height={9} viewBox="0 0 5 9" strokeWidth={1.5}>
        <path d="M5 0L0 4.5L5 9" />
      </svg>
    );
  }
  if (name === 'chevron-down') {
    return (
      <svg {...common} width={size} height={size * 0.6} viewBox="0 0 8 5" overflow="visible"
        strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round">
        <path d="M0 0L4 5L8 0" />
      </svg>
    );
  }
  return (
    <svg {...common} width={size} height={size} viewBox="0 0 24 24" strokeWidth={iconStroke(size)}
      strokeLinecap="round" strokeLinejoin="round">
      <path d={iconPath(name)} />
    </svg>
  );
}

// Positioned text runs laid out by the editor. Its default family (JUCE's "<Sans-Serif>", which
// has no face of that name anywhere) is drawn in the page's own family.
export const runFamily = (family) => (!family || family === '<Sans-Serif>' ? 'Inter, sans-serif' : family);
export function TextRuns({ runs, fontSize, className }) {
  return (
    <svg className={className} width="100%" height="100%" aria-hidden="true">
      {(Array.isArray(runs) ? runs : []).map((run, index) => (
        <text key={index} x={(Number(run.x) || 0) - 1} y={(Number(run.baseline) || 0) - 1}
          fontFamily={runFamily(run.fontFamily)}
          fontSize={fontSize(run)} fontWeight={run.fontWeight} fill="currentColor"
          style={{ whiteSpace: 'pre' }}>
          {run.text}
        </text>
      ))}
    </svg>
  );
}
