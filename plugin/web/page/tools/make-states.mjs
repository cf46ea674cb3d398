// Writes the web state documents the page's tests replay, one file per window state, with the
// keys in the editor's order. Usage: node tools/make-states.mjs <folder>
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const rect = (x, y, width, height) => ({ x, y, width, height });
const editMenuItem = (text, separator = false) => ({ text, separator, idealWidth: separator ? 180 : 180, idealHeight: separator ? 9 : 36 });

function tooltipLayout(text) {
  const width = Math.min(414, Math.round(text.length * 7.4) + 14);
  return {
    width, height: 22,
    textRuns: [{ text, x: 7, y: 4, baseline: 16, width: width - 14, fontHeight: 13, fontAscent: 12, fontDescent: 3,
      fontFamily: '<Sans-Serif>', fontWeight: 700, colour: 'FFE5EAF1', line: 0 }],
    cornerRadius: 5, backgroundColour: 'FF151B24', outlineColour: 'FF1B222C',
  };
}

function common(bounds, { visible = true, enabled = true, focus = true, properties = {} } = {}) {
  return { bounds, visible, enabled, wantsKeyboardFocus: focus && enabled, properties };
}
function withTooltip(record, tooltip) {
  if (tooltip) record.tooltipLayout = tooltipLayout(tooltip);
  return record;
}
function button(bounds, text, tooltip, options = {}) {
  const record = common(bounds, options);
  record.tooltip = tooltip;
  record.text = text;
  record.toggled = false;
  return withTooltip(record, tooltip);
}
function label(bounds, text, { fontSize = 11.5, fontWeight = 400, colour = 'FF99A5B8', justification = 33, visible = true,
  minHorizontalScale = 0.7, border = { left: 5, right: 5, top: 1, bottom: 1 } } = {}) {
  const record = common(bounds, { visible, focus: false });
  record.tooltip = '';
  Object.assign(record, { text, fontSize, fontWeight, minHorizontalScale, border, colour, justification });
  return record;
}

export function baseState() {
  const controls = {};
  controls['idea-selector'] = withTooltip(Object.assign(common(rect(20, 66, 252, 30), {
    properties: { leadingIcon: 'git-branch' } }), { tooltip: 'Switch between ideas of this project' }),
  'Switch between ideas of this project');
  controls['project-daw-logo'] = Object.assign(common(rect(20, 14, 24, 24), { focus: false }), { tooltip: '' });
  controls['project-label'] = label(rect(52, 12, 220, 28), 'Midnight Drive', { fontSize: 15.5, fontWeight: 500,
    colour: 'FFE5EAF1', border: { left: 0, right: 8, top: 1, bottom: 1 } });
  controls['remote-project'] = button(rect(290, 14, 170, 24), 'midnight-drive', 'Cloud project of this folder', {
    focus: false, properties: { led: 'green', textColour: 'FFE5EAF1' } });
  controls['project-correction'] = button(rect(470, 14, 120, 24), 'Project folder', 'Choose the project folder', {
    properties: { variant: 'ghost', leadingIcon: 'folder' } });
  controls.restore = button(rect(740, 126, 84, 32), 'Restore', 'Restore the selected snapshot', {
    visible: false, properties: { variant: 'ghost', leadingIcon: 'rotate-ccw', pill: true } });
  controls.history = button(rect(600, 14, 28, 24), 'History', 'Show the history of snapshots', {
    properties: { variant: 'ghost', iconOnly: 'history' } });
  controls.account = button(rect(760, 14, 156, 24), 'Ada Lovelace', 'Your Pelmo account', {
    focus: false, properties: { variant: 'connection-online', initials: 'AL', connected: true, hasIdentity: true, warning: false } });
  controls['project-notice'] = label(rect(20, 100, 252, 18), '', { visible: false });
  controls['hide-project-notice'] = button(rect(240, 100, 32, 18), 'Hide', '', { visible: false, properties: { variant: 'ghost' } });
  controls['note-caption'] = label(rect(20, 120, 252, 18), 'What changed?', { fontSize: 12, fontWeight: 500, colour: 'FFE5EAF1' });
  controls['snapshot-note'] = Object.assign(common(rect(20, 142, 252, 120)), { tooltip: '', text: '',
    placeholder: 'e.g. tightened the drop, swapped pad sample...' });
  controls['save-hint'] = label(rect(20, 268, 200, 28), 'Unsaved changes in 3 files', { fontSize: 11, colour: 'FF8290A5' });
  controls['hide-save-hint'] = button(rect(222, 268, 50, 28), 'Hide', '', { properties: { variant: 'ghost' } });
  controls['save-snapshot'] = button(rect(20, 302, 252, 34), 'Save snapshot', 'Save a snapshot of the project folder', {
    properties: { variant: 'primary', leadingIcon: 'plus' } });
  controls.version = label(rect(20, 424, 120, 20), 'Pelmo 0.21.0', { fontSize: 10.5, fontWeight: 500, colour: 'FF8290A5' });
  controls.update = button(rect(140, 424, 132, 20), 'Update to 0.22.0', 'Install the new version', {
    properties: { variant: 'footer-update', leadingIcon: 'rocket' } });
  controls.sync = button(rect(640, 14, 52, 24), 'Sync', 'Upload this project to the cloud', {
    properties: { variant: 'segment-left', leadingIcon: '', iconOnly: 'cloud-upload', emphasis: 'accent', softDisabled: false } });
  controls['sync-menu'] = button(rect(692, 14, 22, 24), '', 'Sync options', {
    properties: { variant: 'segment-right', iconOnly: 'chevron-down', chevronSize: 'small', emphasis: '', softDisabled: false } });
  controls.pull = button(rect(716, 14, 22, 24), 'Pull', 'Download the latest snapshot', {
    properties: { variant: 'segment-left', iconOnly: 'cloud-download', emphasis: '', softDisabled: false } });
  controls['pull-menu'] = button(rect(738, 14, 18, 24), '', 'Pull options', {
    properties: { variant: 'segment-right', iconOnly: 'chevron-down', emphasis: '', softDisabled: false } });
  controls.flash = label(rect(300, 420, 400, 20), '', { visible: false, colour: 'FF99A5B8' });
  controls['flash-copy'] = button(rect(700, 420, 60, 20), 'Copy', '', { visible: false, properties: { variant: 'ghost' } });
  controls['status-list'] = common(rect(290, 66, 626, 378), { focus: false });

  return {
    tabOrder: ['project-correction', 'history', 'sync', 'sync-menu', 'pull', 'pull-menu', 'idea-selector',
      'snapshot-note', 'hide-save-hint', 'save-snapshot', 'update', 'restore'],
    editMenu: {
      width: 192, height: 9 * 0 + 7 * 36 + 2 * 9 + 12, contentHeight: 7 * 36 + 2 * 9 + 12, borderSize: 6,
      items: [editMenuItem('Cut'), editMenuItem('Copy'), editMenuItem('Paste'), editMenuItem('Delete'),
        editMenuItem('', true), editMenuItem('Select All'), editMenuItem('', true), editMenuItem('Undo'), editMenuItem('Redo')],
    },
    flashRevision: 0,
    flashSummary: '',
    flashDurationMs: 0,
    flashExpiresAt: 0,
    flashPaused: false,
    flashPausedRemainingMs: 0,
    controls,
    width: 936,
    height: 460,
    list: {
      revision: 3, mode: 'status', title: 'STATUS', subtitle: 'since Snapshot 12', emptyMessage: 'No changes detected',
      selectedIndex: -1, selectable: false, rowDetailsOnClick: true, headerSubtitleWidth: 96,
      selectionTogglesOnClick: true, headerBackEnabled: false,
      rows: [
        row('MODIFIED', 'FFDBA34A', 'Bass: filter cutoff automation changed', 'Track 2 · Auto Filter', '2 points',
          { before: [{ timeBeat: 0, value: 0.5 }, { timeBeat: 4, value: 1 }], after: [{ timeBeat: 0, value: 0.5 }, { timeBeat: 4, value: 0.25 }] },
          'Bass · Auto Filter', 'bass-cutoff'),
        row('ADDED', 'FF5EEAD4', 'New track "Pad Layer" with 3 clips', '', 'Audio', null, '', 'pad-layer'),
        row('REMOVED', 'FFEE6B6B', 'Clip "Vox chop 4" removed from Vocals', 'Arrangement bar 33', '', null, '', 'vox-chop-4'),
        row('MODIFIED', 'FFDBA34A', 'Tempo changed from 124 to 126 BPM and the song got a little more urgent than before', '', 'Master', null, '', 'tempo'),
      ],
    },
    note: '',
    viewMode: 'status',
    showingCheckpointChanges: false,
    ideaSelector: {
      items: [
        ideaItem(1, 'Main', 'idea-main'), ideaItem(2, 'Darker drop', 'idea-dark'), ideaItem(3, 'Radio edit', 'idea-radio', false),
        { id: 0, text: '', enabled: true, separator: true, header: false, idealWidth: 180, idealHeight: 9 },
        { id: 10000, text: 'New idea...', enabled: true, separator: false, header: false, idealWidth: 180, idealHeight: 36 },
      ],
      text: 'Main', enabled: true, selectedId: 1,
    },
    account: { state: 'connected', displayName: 'Ada Lovelace', username: 'ada', avatar: '' },
    daw: 'ableton',
    helperOnline: true,
    cloudState: 'linked',
    cloudProgress: { transfer: false, fraction: -1, indeterminate: false, stage: 'planning', direction: 'upload', remainingTime: '' },
    overlay: null,
  };
}

function row(tag, tagColour, primary, secondary, trailing, automation, detailContext, identifier) {
  return { tag, tagColour, tagTextColour: 'FF05060C', primary, secondary, trailing, automation, detailContext, identifier,
    detail: [primary, secondary, trailing].filter(Boolean).join('\n') };
}
function ideaItem(id, text, ideaId, enabled = true) {
  return { id, text, enabled, ideaId, separator: false, header: false, idealWidth: 180, idealHeight: 36 };
}

const envelope = (overlay, id) => Object.assign(overlay, { id, projectRoot: '/home/ada/Music/Midnight Drive Project', projectGeneration: 1 });

function history(state) {
  state.viewMode = 'history';
  state.controls.history.properties.variant = 'active';
  state.controls.restore.visible = true;
  state.list = {
    ...state.list, revision: 7, mode: 'history', title: 'HISTORY', subtitle: '14 snapshots', emptyMessage: 'No snapshots yet',
    selectedIndex: 1, selectable: true, rowDetailsOnClick: false, selectionTogglesOnClick: false, headerSubtitleWidth: 74,
    rows: Array.from({ length: 14 }, (_, i) => row('', 'FF5EEAD4', `Snapshot ${14 - i}: ${['tightened the drop', 'swapped pad sample', 'new vocal take', 'mix pass'][i % 4]}`,
      `${i + 1} hours ago`, `${(i * 3) % 11 + 1} changes`, null, '', `cp-${(14 - i).toString().padStart(4, '0')}`)),
  };
  return state;
}

export function states() {
  const out = {};
  out.status = baseState();
  out.history = history(baseState());

  const changes = history(baseState());
  changes.showingCheckpointChanges = true;
  changes.list = { ...baseState().list, revision: 9, headerBackEnabled: true, subtitle: 'Snapshot 13' };
  changes.controls.restore.visible = false;
  out['snapshot-changes'] = changes;

  const empty = baseState();
  empty.list = { ...empty.list, revision: 1, rows: [] };
  empty.controls['save-hint'].visible = false;
  empty.controls['hide-save-hint'].visible = false;
  empty.controls['save-snapshot'].enabled = false;
  empty.controls['save-snapshot'].wantsKeyboardFocus = false;
  empty.account = { state: 'signed_out', displayName: '', username: '', avatar: '' };
  Object.assign(empty.controls.account, { text: 'Sign in' });
  empty.controls.account.properties = { variant: 'connection-warning', initials: '', connected: false, hasIdentity: false, warning: true };
  empty.controls['remote-project'].enabled = false;
  empty.daw = 'fl-studio';
  out.empty = empty;

  const saved = baseState();
  Object.assign(saved, { flashRevision: 4, flashSummary: 'Snapshot saved', flashDurationMs: 5000, flashExpiresAt: 4102444800000 });
  Object.assign(saved.controls.flash, { visible: true, text: 'Saved snapshot 13: tightened the drop', colour: 'FF5EEAD4' });
  Object.assign(saved.controls['flash-copy'], { visible: true, text: 'Copy', tooltip: 'Copy the link' });
  saved.note = 'tightened the drop';
  saved.controls['snapshot-note'].text = 'tightened the drop';
  out['flash-saved'] = saved;

  const error = baseState();
  Object.assign(error, { flashRevision: 5, flashSummary: '', flashDurationMs: 0, flashExpiresAt: 0 });
  Object.assign(error.controls.flash, { visible: true, colour: 'FFEE6B6B',
    text: 'Could not save the snapshot: the disk is full.\nstore: writing objects/ab/cdef: No space left on device (28)' });
  out['flash-error'] = error;

  const syncing = baseState();
  Object.assign(syncing, { flashRevision: 6, flashSummary: 'Uploading', flashDurationMs: 0, flashExpiresAt: 0 });
  Object.assign(syncing.controls.flash, { visible: true, text: 'Uploading Midnight Drive...', colour: 'FF99A5B8' });
  Object.assign(syncing.controls['flash-copy'], { visible: true, text: 'Cancel', enabled: true });
  syncing.controls.sync.properties.softDisabled = true;
  syncing.cloudState = 'local_ahead';
  syncing.cloudProgress = { transfer: true, fraction: 0.4, indeterminate: false, stage: 'uploading', direction: 'upload', remainingTime: '2m 5s remaining' };
  out['sync-progress'] = syncing;

  const menu = baseState();
  menu.overlay = envelope({
    kind: 'menu', anchor: rect(692, 14, 22, 24), width: 232, height: 150, contentHeight: 150, borderSize: 6,
    parentBounds: rect(6, 6, 924, 448), bounds: rect(482, 40, 232, 150),
    items: [
      { id: 1, text: 'Sync now', description: '', enabled: true, ticked: false, separator: false, header: false, idealWidth: 180, idealHeight: 36 },
      { id: 2, text: 'Publish idea...', description: '', enabled: false, ticked: false, separator: false, header: false, idealWidth: 180, idealHeight: 36 },
      { id: 0, text: '', description: '', enabled: true, ticked: false, separator: true, header: false, idealWidth: 180, idealHeight: 9 },
      { id: 3, text: 'Open in browser', description: 'pelmo.app/ada/midnight-drive', enabled: true, ticked: false, separator: false, header: false, idealWidth: 220, idealHeight: 48 },
      { id: 4, text: 'Disconnect', description: '', enabled: true, ticked: false, separator: false, header: false, idealWidth: 180, idealHeight: 36 },
    ],
  }, 3);
  out['menu-overlay'] = menu;

  const message = baseState();
  message.overlay = envelope({
    kind: 'dialog', title: 'Restore failed', message: 'The snapshot could not be restored because a file is open in another program.',
    width: 420, height: 180, icon: 2, theme: 'default',
    textRuns: [
      { text: 'Restore failed', x: 81, y: 16, baseline: 30, width: 120, fontHeight: 18, fontAscent: 14, fontDescent: 4, fontFamily: '<Sans-Serif>', fontWeight: 700, colour: 'FFFFFFFF', isTitle: true, line: 0 },
      { text: 'The snapshot could not be restored because a', x: 81, y: 54, baseline: 66, width: 300, fontHeight: 16, fontAscent: 12, fontDescent: 4, fontFamily: '<Sans-Serif>', fontWeight: 400, colour: 'FFFFFFFF', isTitle: false, line: 2 },
      { text: 'file is open in another program.', x: 81, y: 70, baseline: 82, width: 220, fontHeight: 16, fontAscent: 12, fontDescent: 4, fontFamily: '<Sans-Serif>', fontWeight: 400, colour: 'FFFFFFFF', isTitle: false, line: 3 },
    ],
    bounds: rect(258, 140, 420, 180),
    buttons: [
      { text: 'OK', result: 1, bounds: rect(250, 140, 70, 28), returnKey: true, escapeKey: false, shortcuts: ['o'] },
      { text: 'Show file', result: 2, bounds: rect(330, 140, 80, 28), returnKey: false, escapeKey: true, shortcuts: ['s'] },
    ],
    fields: [],
  }, 4);
  out['dialog-message'] = message;

  const prompt = baseState();
  prompt.overlay = envelope({
    kind: 'dialog', theme: 'pelmo', title: 'New idea', message: 'Name the new idea. Pelmo copies the project folder beside this one.',
    textRuns: [], icon: 1, width: 400, height: 200,
    buttons: [
      { text: 'Cancel', result: 0, returnKey: false, escapeKey: true, bounds: rect(200, 160, 80, 28) },
      { text: 'Create', result: 1, returnKey: true, escapeKey: false, bounds: rect(290, 160, 80, 28) },
    ],
    fields: [{ name: 'ideaName', label: 'Idea name', value: 'Darker drop 2', bounds: rect(80, 110, 300, 24) }],
  }, 5);
  out['prompt'] = prompt;

  const remote = baseState();
  remote.overlay = envelope({
    kind: 'dialog', theme: 'pelmo', title: 'Create cloud project', message: 'Upload Midnight Drive so you can open it on another computer.',
    presentation: 'create-remote', textRuns: [], icon: 1, width: 400, height: 200,
    buttons: [
      { text: 'Cancel', result: 0, returnKey: false, escapeKey: true, bounds: rect(200, 160, 80, 28) },
      { text: 'Create project', result: 1, returnKey: true, escapeKey: false, bounds: rect(290, 160, 80, 28) },
    ],
    fields: [{ name: 'projectName', label: 'Project name', value: 'midnight-drive', bounds: rect(80, 110, 300, 24) }],
  }, 6);
  out['create-remote'] = remote;

  const details = baseState();
  const first = details.list.rows[0];
  details.overlay = envelope({
    kind: 'dialog', presentation: 'details', context: first.detailContext, automation: first.automation,
    title: 'Change details', message: `${first.detailContext}\n${first.detail}`, icon: 'none',
    buttons: [{ text: 'Done', result: 1, returnKey: true, escapeKey: true }],
  }, 7);
  out.details = details;
  return out;
}

const folder = process.argv[2];
if (folder) {
  await mkdir(folder, { recursive: true });
  for (const [name, state] of Object.entries(states())) {
    await writeFile(join(folder, `${name}.json`), `${JSON.stringify(state, null, 2)}\n`);
  }
}
