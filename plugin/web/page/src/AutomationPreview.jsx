import React from 'react';
import { automationModel, formatNumber as F, pointTitle } from './automationMaths.js';

function Series({ name, points, scale }) {
  const before = name === 'Before';
  const line = points.map((p) => `${scale.x(p.timeBeat)},${scale.y(p.value)}`).join(' ');
  return (
    <g className={before ? 'automation-before' : 'automation-after'}>
      <polyline points={line} fill="none" stroke="currentColor" strokeWidth="1.5"
        strokeDasharray={before ? '4 3' : undefined} />
      {points.length <= 200 ? points.map((p, index) => (
        <circle key={index} cx={scale.x(p.timeBeat)} cy={scale.y(p.value)} r={before ? 4 : 2.5}
          fill={before ? '#0b1019' : 'currentColor'} stroke="currentColor">
          <title>{pointTitle(name, p)}</title>
        </circle>
      )) : null}
    </g>
  );
}

export function AutomationPreview({ automation }) {
  const model = automationModel(automation);
  if (!model) return null;
  const { scale } = model;
  const flatValues = scale.vmin === scale.vmax;
  return (
    <figure className="automation-preview">
      <figcaption>
        <span>Automation points</span>
        <span className="automation-legend">
          <span className="automation-before">Before</span>
          <span className="automation-after">After</span>
        </span>
      </figcaption>
      <svg viewBox="0 0 470 118" role="img" aria-label="Automation point changes">
        <title>Before and after automation point values</title>
        <desc>{model.description}</desc>
        {[18, 49, 80].map((y) => <line key={y} className="automation-grid" x1="48" x2="448" y1={y} y2={y} />)}
        <text x="40" y={flatValues ? 53 : 22} textAnchor="end">{F(scale.vmax)}</text>
        {flatValues ? null : <text x="40" y="84" textAnchor="end">{F(scale.vmin)}</text>}
        <text x="48" y="106">{`Beat ${F(scale.bmin)}`}</text>
        {scale.bmin === scale.bmax ? null : <text x="448" y="106" textAnchor="end">{`Beat ${F(scale.bmax)}`}</text>}
        <Series name="Before" points={model.before} scale={scale} />
        <Series name="After" points={model.after} scale={scale} />
      </svg>
      <p className="automation-note">{`${model.changed ? 'Curve shape changed. ' : ''}Point values; connecting lines are guides.`}</p>
    </figure>
  );
}
