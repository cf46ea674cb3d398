import React from 'react';
import { createRoot } from 'react-dom/client';
import { PageRoot } from './PageRoot.jsx';

createRoot(document.getElementById('root')).render(<PageRoot />);
