// The report page drawn from the report's JSON: the same code draws a written report
// file and the explorer's live variant, so both show one picture.
//
// The workflow is laid out as the tester runs it: one column of cells in their order,
// fall-through (Flow) links straight down, every other link an arc on the right with
// a lane of its own where arcs overlap. Only the rows on screen (and a few beyond) are
// in the document; a link whose other end is off screen is a short stub on the left
// with the number it leads to, so a workflow of tens of thousands of cells stays a
// page the browser scrolls without effort and in which every link can be followed.
(function (global) {
  'use strict';

  var ROW = 44, NODE_H = 36, LEFT = 150, NODE_W = 380, LANE_GAP = 8, TOP = 12;
  var OVERSCAN = 8;          // rows drawn beyond each edge of the view
  var MAX_LANES = 48;        // past this many, arcs share lanes again
  var MIN_RUN = 4;           // replaced cells in a row that collapse into one block
  var MAX_STUBS = 3;         // stubs shown per end of a cell; the rest are counted
  var MAX_MATRIX_CELLS = 40000;
  var MAX_OPEN_PHASES = 200; // longer phase tables start folded
  var SVGNS = 'http://www.w3.org/2000/svg';

  // The link elements of the cell kinds, by the kind of link each one is.
  var LINK_KINDS = {
    Flow: 'flow', OnAbort: 'abort', OnTimeout: 'timeout', OnCtrl: 'control', OnKey: 'control',
    Branch: 'branch', Jump: 'jump'
  };
  var LEGEND = [
    ['flow', 'flow: falls through to the next cell'],
    ['abort', 'abort: where a failed test goes'],
    ['timeout', 'timeout'],
    ['control', 'control key'],
    ['branch', 'branch of a decision'],
    ['jump', 'jump']
  ];

  function linkKind(element) { return LINK_KINDS[element] || 'other'; }

  function esc(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    if (attrs) for (var name in attrs) if (attrs[name] !== undefined && attrs[name] !== null) node.setAttribute(name, attrs[name]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function clip(text, length) { return text.length > length ? text.slice(0, length - 2) + '..' : text; }

  function isFailure(result) { return (parseInt(result, 16) & 0x80000000) !== 0; }

  // "ok", "warn" or "failed": the colour of the status box.
  function outcome(report) {
    if (isFailure(report.result) || (report.errors && report.errors.length)) return 'failed';
    if ((report.warnings && report.warnings.length) || parseInt(report.result, 16) !== 0) return 'warn';
    return 'ok';
  }

  // ---------------------------------------------------------------- the workflow

  // Interval partitioning: arcs by the start of their span, each given the lowest
  // lane that is free over it. A binary heap of busy lanes by span end.
  function assignLanes(arcs) {
    arcs.sort(function (a, b) { return a.low - b.low || a.high - b.high; });
    var busy = [], free = [], lanes = 0;
    function push(item) {
      busy.push(item);
      for (var i = busy.length - 1; i > 0;) {
        var p = (i - 1) >> 1;
        if (busy[p][0] <= busy[i][0]) break;
        var t = busy[p]; busy[p] = busy[i]; busy[i] = t; i = p;
      }
    }
    function pop() {
      var top = busy[0], last = busy.pop();
      if (busy.length) {
        busy[0] = last;
        for (var i = 0; ;) {
          var l = 2 * i + 1, r = l + 1, m = i;
          if (l < busy.length && busy[l][0] < busy[m][0]) m = l;
          if (r < busy.length && busy[r][0] < busy[m][0]) m = r;
          if (m === i) break;
          var t = busy[m]; busy[m] = busy[i]; busy[i] = t; i = m;
        }
      }
      return top;
    }
    for (var i = 0; i < arcs.length; ++i) {
      var arc = arcs[i];
      while (busy.length && busy[0][0] < arc.low) free.push(pop()[1]);
      var lane;
      if (free.length) {
        free.sort(function (a, b) { return a - b; });
        lane = free.shift();
      } else {
        lane = lanes++;
      }
      arc.lane = lane % MAX_LANES;
      push([arc.high, lane]);
    }
    return Math.min(lanes, MAX_LANES);
  }

  // The drawing of one workflow in `view` (a scrolling box); `cells` as in the JSON.
  // options.marks: cell number -> extra class ("changed"); options.onJump(cell).
  function Workflow(view, cells, options) {
    this.view = view;
    this.cells = cells;
    this.options = options || {};
    this.marks = this.options.marks || {};
    this.count = cells.length;
    this.collapse = this.options.collapse !== false;
    this.expanded = {};  // first cell of a run -> true once the reader opened it
    this.hit = 0;
    this.index();
    this.layout();
    this.svg = document.createElementNS(SVGNS, 'svg');
    this.svg.setAttribute('id', this.options.id || 'workflow');
    this.svg.setAttribute('class', 'workflow');
    view.textContent = '';
    view.appendChild(this.svg);
    var self = this, pending = false;
    view.addEventListener('scroll', function () {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () { pending = false; self.render(); });
    });
    this.svg.addEventListener('click', function (event) {
      var target = event.target.closest ? event.target.closest('[data-goto],[data-run]') : null;
      if (!target) return;
      if (target.hasAttribute('data-goto')) self.jump(parseInt(target.getAttribute('data-goto'), 10));
      else self.expand(parseInt(target.getAttribute('data-run'), 10));
    });
    this.render();
  }

  // Links by cell, both ways, and the end node when anything leads past the last cell.
  Workflow.prototype.index = function () {
    var n = this.count;
    this.out = new Array(n + 2);
    this.incoming = new Array(n + 2);
    this.needsEnd = false;
    for (var i = 0; i < n; ++i) {
      var cell = this.cells[i], number = i + 1, links = cell.links || {};
      for (var element in links) {
        var target = links[element];
        if (typeof target !== 'number' || target < 1 || target > n + 1) continue;  // nothing to point at
        if (target === n + 1) this.needsEnd = true;
        var link = { from: number, to: target, element: element, kind: linkKind(element) };
        (this.out[number] = this.out[number] || []).push(link);
        (this.incoming[target] = this.incoming[target] || []).push(link);
      }
    }
  };

  // Rows: a cell each, or one block for a run of replaced cells while collapsed.
  Workflow.prototype.layout = function () {
    var n = this.count;
    this.rows = [];
    this.rowOf = new Int32Array(n + 2);
    for (var i = 0; i < n;) {
      var j = i;
      while (j < n && this.cells[j].was) ++j;
      if (this.collapse && j - i >= MIN_RUN && !this.expanded[i + 1] && !this.marked(i + 1, j)) {
        var row = this.rows.length;
        this.rows.push({ first: i + 1, last: j });
        for (var k = i; k < j; ++k) this.rowOf[k + 1] = row;
        i = j;
        continue;
      }
      var stop = Math.max(j, i + 1);
      for (; i < stop; ++i) {
        this.rowOf[i + 1] = this.rows.length;
        this.rows.push({ first: i + 1, last: i + 1 });
      }
    }
    this.rowOf[n + 1] = this.rows.length;
    if (this.needsEnd) this.rows.push({ end: true, first: n + 1, last: n + 1 });
  };

  Workflow.prototype.marked = function (first, last) {
    for (var c = first; c <= last; ++c) if (this.marks[c]) return true;
    return false;
  };

  Workflow.prototype.setCollapse = function (on) {
    this.collapse = on;
    this.layout();
    this.render();
  };

  Workflow.prototype.expand = function (first) {
    this.expanded[first] = true;
    this.layout();
    this.render();
  };

  function rowTop(row) { return TOP + row * ROW; }
  function rowMiddle(row) { return rowTop(row) + NODE_H / 2; }

  Workflow.prototype.cellAttributes = function (cell, number) {
    var cls = 'cell k-' + cell.kind + (cell.was ? ' replaced' : '') + (cell.group ? ' grouped' : '');
    if (this.marks[number]) cls += ' ' + this.marks[number];
    if (number === this.hit) cls += ' hit';
    var a = '<g class="' + esc(cls) + '" data-cell="' + number + '" id="' + this.svg.id + '-' + number + '" data-kind="' +
      esc(cell.kind) + '"';
    if (cell.phase) a += ' data-phase="' + esc(cell.phase) + '"';
    if (cell.was) a += ' data-was="' + esc(cell.was) + '" data-replaced="' + esc(cell.reason || '') + '"';
    return a + '>';
  };

  Workflow.prototype.nodeMarkup = function (row, r) {
    var y = rowTop(r), parts = [];
    if (row.end) {
      parts.push('<g class="end"><title>End of the program</title><rect x="' + (LEFT + NODE_W / 2 - 40) + '" y="' + y +
        '" width="80" height="' + NODE_H + '" rx="14"/><text x="' + (LEFT + NODE_W / 2 - 14) + '" y="' +
        (y + NODE_H / 2 + 4) + '">end</text></g>');
      return parts.join('');
    }
    if (row.last > row.first) {
      var firstCell = this.cells[row.first - 1];
      parts.push('<g class="run" data-run="' + row.first + '" data-last="' + row.last + '"><title>Cells ' + row.first +
        ' to ' + row.last + ' were replaced by jumps; click to show them</title><rect x="' + LEFT + '" y="' + y +
        '" width="' + NODE_W + '" height="' + NODE_H + '" rx="5"/><text x="' + (LEFT + 8) + '" y="' + (y + 14) + '">' +
        esc(row.first + '\u2013' + row.last + '  ' + (row.last - row.first + 1) + ' cells replaced by jumps (show)') +
        '</text><text class="reason" x="' + (LEFT + 8) + '" y="' + (y + 29) + '">' +
        esc(clip('first: ' + (firstCell.reason || ''), 58)) + '</text></g>');
      return parts.join('');
    }
    var number = row.first, cell = this.cells[number - 1];
    var hover = 'Cell ' + number + (cell.source_cell ? ' (master cell ' + cell.source_cell + ')' : '') + ': ' + cell.kind;
    if (cell.phase) hover += ' ' + cell.phase;
    if (cell.group) hover += ', from the group test of ' + cell.group;
    if (cell.was) hover += '\nReplaced ' + cell.was + (cell.reason ? ': ' + cell.reason : '');
    var label = number + '  ' + cell.kind + (cell.phase ? '  ' + cell.phase : '') + (cell.was ? '  (was ' + cell.was + ')' : '');
    parts.push(this.cellAttributes(cell, number), '<title>', esc(hover), '</title><rect x="', LEFT, '" y="', y,
      '" width="', NODE_W, '" height="', NODE_H, '" rx="5"/>');
    if (cell.was) {
      parts.push('<text x="', LEFT + 8, '" y="', y + 14, '">', esc(clip(label, 52)), '</text><text class="reason" x="',
        LEFT + 8, '" y="', y + 29, '">', esc(clip(cell.reason || 'replaced by a jump', 58)), '</text>');
    } else {
      var second = cell.group ? 'group test of ' + cell.group : '';
      parts.push('<text x="', LEFT + 8, '" y="', y + (second ? 14 : 22), '">', esc(clip(label, 52)), '</text>');
      if (second) parts.push('<text class="note" x="', LEFT + 8, '" y="', y + 29, '">', esc(clip(second, 58)), '</text>');
    }
    parts.push('</g>');
    return parts.join('');
  };

  // One link whose other end is off screen: a short line out of the node's left side
  // and the number of the cell at the other end, which jumps there when clicked.
  function stubMarkup(link, r, slot, outgoing) {
    var y = rowTop(r) + 9 + slot * 9, other = outgoing ? link.to : link.from;
    var x1 = LEFT, x0 = LEFT - 22;
    var d = outgoing ? 'M' + x1 + ',' + y + 'H' + x0 : 'M' + x0 + ',' + y + 'H' + x1;
    var label = (outgoing ? '\u2192 ' : '\u2190 ') + other;
    return '<g class="stub ' + link.kind + '" data-goto="' + other + '" data-from="' + link.from + '" data-to="' + link.to +
      '" data-link="' + esc(link.element) + '"><title>' + esc(link.element + ' of cell ' + link.from + ' to cell ' + link.to) +
      '</title><path class="edge ' + link.kind + '" d="' + d + '"/><text x="' + (x0 - 4) + '" y="' + (y + 4) +
      '" text-anchor="end">' + esc(label) + '</text></g>';
  }

  function moreMarkup(count, r, slot) {
    return '<text class="more" x="' + (LEFT - 26) + '" y="' + (rowTop(r) + 13 + slot * 9) + '" text-anchor="end">+' + count +
      ' more</text>';
  }

  Workflow.prototype.render = function () {
    var view = this.view, rows = this.rows;
    var first = Math.max(0, Math.floor((view.scrollTop - TOP) / ROW) - OVERSCAN);
    var last = Math.min(rows.length - 1, Math.ceil((view.scrollTop + (view.clientHeight || 800)) / ROW) + OVERSCAN);
    var right = LEFT + NODE_W;
    var nodes = [], flows = [], arcs = [], stubs = [];
    var seen = {};
    for (var r = first; r <= last; ++r) {
      var row = rows[r];
      nodes.push(this.nodeMarkup(row, r));
      if (row.end) continue;
      var outSlots = 0, inSlots = 0, moreOut = 0, moreIn = 0;
      for (var c = row.first; c <= row.last; ++c) {
        var out = this.out[c] || [];
        for (var i = 0; i < out.length; ++i) {
          var link = out[i], to = this.rowOf[link.to];
          if (to === r) continue;  // inside a collapsed run
          if (link.kind === 'flow' && to === r + 1) {
            flows.push('<path class="edge flow" data-from="' + link.from + '" data-to="' + link.to + '" data-link="Flow" d="M' +
              (LEFT + NODE_W / 2) + ',' + (rowTop(r) + NODE_H) + 'V' + rowTop(to) + '"/>');
            continue;
          }
          var key = r + ':' + to + ':' + link.kind;
          if (seen[key]) continue;
          seen[key] = true;
          if (to >= first && to <= last) {
            arcs.push({ link: link, fromRow: r, toRow: to, low: Math.min(r, to), high: Math.max(r, to) });
          } else if (outSlots < MAX_STUBS) {
            stubs.push(stubMarkup(link, r, outSlots++, true));
          } else {
            ++moreOut;
          }
        }
        var inc = this.incoming[c] || [];
        for (var k = 0; k < inc.length; ++k) {
          var from = this.rowOf[inc[k].from];
          if (from >= first && from <= last) continue;  // drawn from its own end
          if (inSlots < MAX_STUBS) stubs.push(stubMarkup(inc[k], r, MAX_STUBS - 1 - inSlots++ + 0.5, false));
          else ++moreIn;
        }
      }
      if (moreOut + moreIn) stubs.push(moreMarkup(moreOut + moreIn, r, 2));
    }
    // The end node's incoming links from off screen.
    if (this.needsEnd && rows.length - 1 >= first && rows.length - 1 <= last) {
      var endRow = rows.length - 1, endIn = this.incoming[this.count + 1] || [], shown = 0, hidden = 0;
      for (var e = 0; e < endIn.length; ++e) {
        var fr = this.rowOf[endIn[e].from];
        if (fr >= first && fr <= last) continue;
        if (shown < MAX_STUBS) stubs.push(stubMarkup(endIn[e], endRow, shown++, false));
        else ++hidden;
      }
      if (hidden) stubs.push(moreMarkup(hidden, endRow, 2));
    }
    var lanes = assignLanes(arcs), arcMarkup = [];
    // A replaced cell's whole reason, beside the drawing: readable without hovering.
    var sideX = right + 24 + (Math.max(lanes, 4) + 1) * LANE_GAP, reasons = [], longest = 0;
    for (var q = first; q <= last; ++q) {
      var rr = rows[q];
      if (rr.end || rr.last !== rr.first) continue;
      var rc = this.cells[rr.first - 1];
      if (!rc.was || !rc.reason) continue;
      longest = Math.max(longest, rc.reason.length);
      reasons.push('<text class="reason side" data-reason-of="' + rr.first + '" x="' + sideX + '" y="' + (rowMiddle(q) + 4) +
        '">' + esc(rc.reason) + '</text>');
    }
    for (var a = 0; a < arcs.length; ++a) {
      var arc = arcs[a], x = right + 16 + (arc.lane + 1) * LANE_GAP, l = arc.link;
      arcMarkup.push('<path class="edge ' + l.kind + (arc.toRow <= arc.fromRow ? ' back' : '') + '" data-from="' + l.from +
        '" data-to="' + l.to + '" data-link="' + esc(l.element) + '" d="M' + right + ',' + (rowMiddle(arc.fromRow) - 4) + 'H' + x +
        'V' + (rowMiddle(arc.toRow) + 4) + 'H' + right + '"><title>' + esc(l.element + ' of cell ' + l.from + ' to cell ' + l.to) +
        '</title></path>');
    }
    // Never narrower than it was: the page does not jump sideways while scrolling.
    var width = this.width = Math.max(this.width || 0, sideX + Math.ceil(longest * 6.7) + 20);
    var height = TOP + rows.length * ROW + 20;
    this.svg.setAttribute('width', width);
    this.svg.setAttribute('height', height);
    this.svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    this.svg.setAttribute('data-first-row', first);
    this.svg.setAttribute('data-last-row', last);
    this.svg.innerHTML = '<defs>' + arrowMarkers() + '</defs><g id="' + this.svg.id + '-edges" class="edges">' +
      flows.join('') + arcMarkup.join('') + '</g><g class="stubs">' + stubs.join('') + '</g><g class="reasons">' + reasons.join('') + '</g><g id="' +
      this.svg.id + '-cells" class="cells">' + nodes.join('') + '</g>';
  };

  function arrowMarkers() {
    var kinds = ['flow', 'abort', 'timeout', 'control', 'branch', 'jump', 'other'], out = '';
    for (var i = 0; i < kinds.length; ++i)
      out += '<marker id="arrow-' + kinds[i] + '" class="arrow ' + kinds[i] + '" viewBox="0 0 10 10" refX="10" refY="5" ' +
        'markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0L10,5L0,10z"/></marker>';
    return out;
  }

  // Scrolls cell `number` into the view (opening its run of replaced cells) and marks it.
  // The page's #cell-N addresses lead here: the nodes' own ids are not those, so the
  // browser does not scroll the page to a node by itself as well.
  Workflow.prototype.jump = function (number) {
    if (!(number >= 1 && number <= this.count + (this.needsEnd ? 1 : 0))) return false;
    var row = this.rows[this.rowOf[number]];
    if (row && row.last > row.first) {
      this.expanded[row.first] = true;
      this.layout();
    }
    this.hit = number;
    var r = this.rowOf[number];
    this.view.scrollTop = Math.max(0, rowTop(r) - Math.floor((this.view.clientHeight || 600) / 3));
    this.render();
    // The drawing's box itself on the screen too, with the search field above it.
    var box = this.view.getBoundingClientRect();
    if (this.view.scrollIntoView && (box.top < 0 || box.bottom > (global.innerHeight || box.bottom)))
      (this.view.previousElementSibling || this.view).scrollIntoView();
    if (this.options.onJump) this.options.onJump(number);
    return true;
  };

  // The cells a search text finds: a number is that cell; other text is matched,
  // without regard to case, against each cell's phase, group and kind, and against
  // the feature codes, which find the cells of the phases they select.
  Workflow.prototype.find = function (text, report) {
    text = String(text).trim();
    if (!text) return [];
    if (/^\d+$/.test(text)) {
      var n = parseInt(text, 10);
      return n >= 1 && n <= this.count ? [n] : [];
    }
    var needle = text.toLowerCase(), phases = {}, any = false;
    (report.phases || []).forEach(function (p) {
      var by = (p.selected_by || []).concat(p.selectable_by || []);
      for (var i = 0; i < by.length; ++i)
        if (by[i].toLowerCase() === needle) { phases[p.name] = true; any = true; }
    });
    (report.features || []).forEach(function (f) {
      if (f.code.toLowerCase() === needle && f.matched) {
        (report.phases || []).forEach(function (p) {
          if ((p.selected_by || []).indexOf(f.matched) >= 0) { phases[p.name] = true; any = true; }
        });
      }
    });
    var found = [];
    for (var i = 0; i < this.count; ++i) {
      var c = this.cells[i];
      if ((c.phase && (c.phase.toLowerCase().indexOf(needle) >= 0 || (any && phases[c.phase]))) ||
          (c.group && c.group.toLowerCase().indexOf(needle) >= 0) || c.kind.toLowerCase() === needle)
        found.push(i + 1);
    }
    return found;
  };

  // ---------------------------------------------------------------- the page

  function table(id, header, rows, cls) {
    var t = el('table', { id: id, 'class': cls });
    var html = '<tr>' + header.map(function (h) { return '<th>' + esc(h) + '</th>'; }).join('') + '</tr>';
    for (var i = 0; i < rows.length; ++i) {
      var row = rows[i];
      html += '<tr' + (row.cls ? ' class="' + row.cls + '"' : '') + '>' + row.cells.map(function (c) {
        if (c && typeof c === 'object') return '<td' + (c.cls ? ' class="' + c.cls + '"' : '') + '>' + esc(c.text) + '</td>';
        return '<td>' + esc(c === undefined || c === null ? '' : c) + '</td>';
      }).join('') + '</tr>';
    }
    t.innerHTML = html;
    return t;
  }

  function section(root, id, title) {
    var h = el('h2', { id: id }, title);
    root.appendChild(h);
    return h;
  }

  function matrix(report) {
    var features = report.features || [], phases = report.phases || [];
    var wouldHeader = 'Would be selected by';
    if (features.length * phases.length > MAX_MATRIX_CELLS) {
      var wrap = el('div');
      wrap.appendChild(el('p', null, features.length + ' feature codes over ' + phases.length +
        ' phases: each phase with the codes that selected it.'));
      wrap.appendChild(table('matrix', ['Phase', 'Kept', 'Selected by', wouldHeader], phases.map(function (p) {
        return {
          cls: p.kept ? 'kept' : 'dropped', cells: [{ text: p.name, cls: 'name' }, p.kept ? { text: 'kept', cls: 'mark' } : '-',
            p.created_for_group ? 'group test of ' + p.created_for_group : (p.selected_by || []).join(', '),
            { text: (p.selectable_by || []).join(', '), cls: 'would' }]
        };
      }), 'list'));
      return wrap;
    }
    var t = el('table', { id: 'matrix' });
    var html = '<tr><th>Phase</th><th>Kept</th>';
    features.forEach(function (f) {
      html += '<th>' + esc(f.code);
      if (f.matched && f.matched !== f.code) html += '<br><small>' + esc(f.matched) + '</small>';
      else if (!f.matched) html += '<br><small>not in the master</small>';
      html += '</th>';
    });
    html += '<th>' + wouldHeader + '</th></tr>';
    phases.forEach(function (p) {
      html += '<tr class="' + (p.kept ? 'kept' : 'dropped') + '"><td class="name">' + esc(p.name) + '</td>' +
        (p.kept ? '<td class="mark">kept</td>' : '<td>-</td>');
      features.forEach(function (f) {
        var selected = f.matched && (p.selected_by || []).indexOf(f.matched) >= 0;
        html += selected ? '<td class="mark">\u25CF</td>' : '<td></td>';
      });
      html += '<td class="would">' + esc((p.selectable_by || []).join(', ')) + '</td></tr>';
    });
    t.innerHTML = html;
    return t;
  }

  function legend() {
    var p = el('div', { 'class': 'legend', id: 'legend' });
    var html = '';
    LEGEND.forEach(function (item) {
      html += '<span class="legend-item" data-kind="' + item[0] + '"><svg width="34" height="10"><path class="line ' + item[0] +
        '" d="M2,5H30"/></svg>' + esc(item[1]) + '</span>';
    });
    html += '<span class="legend-item"><svg width="22" height="14"><rect class="swatch replaced" x="1" y="1" width="20" height="12" rx="3"/></svg>replaced by a jump (reason on the second line)</span>' +
      '<span class="legend-item"><svg width="22" height="14"><rect class="swatch grouped" x="1" y="1" width="20" height="12" rx="3"/></svg>from a group test</span>' +
      '<span class="legend-item"><svg width="34" height="10"><text x="0" y="9" class="stubtext">\u2192 7</text></svg>a link to a cell off screen: click to go there</span>';
    p.innerHTML = html;
    return p;
  }

  // Draws the whole report of `report` (the JSON of a report) into `root`.
  // options.marks, options.id (of the drawing), options.title: passed to the workflow.
  function renderReport(root, report, options) {
    options = options || {};
    root.textContent = '';
    var idp = options.prefix || '';
    var header = el('header', { id: idp + 'header' });
    header.appendChild(el('h1', null, 'Variant of ' + report.master));
    var state = outcome(report);
    header.appendChild(el('p', { 'class': 'status ' + state, id: idp + 'status', 'data-outcome': state },
      report.status + ' (' + report.result + ')'));
    var codes = (report.features || []).map(function (f) { return f.code; });
    var named = codes.length ? codes.slice(0, 24).join(', ') : 'none';
    if (codes.length > 24) named += ' and ' + (codes.length - 24) + ' more';
    header.appendChild(el('p', null, 'Feature codes: ' + named));
    root.appendChild(header);

    var sections = [['features', 'Features and phases'], ['workflow-section', 'Workflow (' + (report.cells || []).length + ' cells)'],
      ['group-tests', 'Group tests'], ['floating-pins-section', 'Floating pins'], ['variables-section', 'Variables'],
      ['warnings', 'Warnings (' + (report.warnings || []).length + ')'], ['errors', 'Errors (' + (report.errors || []).length + ')']];
    var toc = el('nav', { id: idp + 'toc', 'class': 'toc' });
    toc.innerHTML = '<strong>Contents</strong> ' + sections.map(function (s) {
      return '<a href="#' + idp + s[0] + '">' + esc(s[1]) + '</a>';
    }).join(' \u00B7 ');
    root.appendChild(toc);

    section(root, idp + 'features', sections[0][1]);
    // A long table is folded, so the workflow below it is not thousands of rows away.
    var phaseCount = (report.phases || []).length;
    var fold = el('details', { 'class': 'phases' });
    if (phaseCount <= MAX_OPEN_PHASES) fold.setAttribute('open', '');
    fold.appendChild(el('summary', null, phaseCount + ' phases, ' + (report.features || []).length + ' feature codes'));
    fold.appendChild(matrix(report));
    root.appendChild(fold);

    section(root, idp + 'workflow-section', sections[1][1]);
    root.appendChild(legend());
    var tools = el('div', { 'class': 'tools' });
    tools.innerHTML = '<label>Find a cell, phase or code <input type="search" class="cell-search" id="' + idp +
      'cell-search" placeholder="12, Window Motor, PWRWIN"></label> <button type="button" class="search-next">next</button> ' +
      '<span class="search-result" id="' + idp + 'search-result"></span> <label><input type="checkbox" class="collapse-runs" ' +
      'checked> collapse runs of replaced cells</label>';
    root.appendChild(tools);
    var view = el('div', { 'class': 'wrap', id: idp + 'workflow-view' });
    root.appendChild(view);
    var workflow = new Workflow(view, report.cells || [], { marks: options.marks, id: idp + 'workflow', onJump: options.onJump });

    var input = tools.querySelector('.cell-search'), result = tools.querySelector('.search-result');
    var matches = [], at = -1;
    function search(step) {
      if (step === 0 || !matches.length) {
        matches = workflow.find(input.value, report);
        at = -1;
      }
      if (!matches.length) {
        result.textContent = input.value.trim() ? 'no cell found' : '';
        return;
      }
      at = (at + 1) % matches.length;
      workflow.jump(matches[at]);
      result.textContent = 'cell ' + matches[at] + ' (' + (at + 1) + ' of ' + matches.length + ')';
    }
    input.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') { event.preventDefault(); search(at < 0 ? 0 : 1); }
    });
    input.addEventListener('input', function () { matches = []; at = -1; });
    tools.querySelector('.search-next').addEventListener('click', function () { search(at < 0 ? 0 : 1); });
    tools.querySelector('.collapse-runs').addEventListener('change', function (event) { workflow.setCollapse(event.target.checked); });
    workflow.search = function (text) { input.value = text; matches = []; at = -1; search(0); return matches; };

    section(root, idp + 'group-tests', sections[2][1]);
    root.appendChild(table(idp + 'groups', ['Group', 'Master cell', 'Mode', 'Phases', 'Created phase'],
      (report.groups || []).map(function (g) {
        return { cells: [g.name, String(g.source_cell), g.mode, (g.phases || []).join(', '), g.phase || ''] };
      })));

    section(root, idp + 'floating-pins-section', sections[3][1]);
    root.appendChild(table(idp + 'floating-pins', ['Row', 'Phase / feature', 'Wire', 'Fixture', 'Pin', 'Moved', 'From', 'To', 'Why not'],
      (report.floating_pins || []).map(function (p) {
        return {
          cells: [String(p.row), p.phase !== undefined ? p.phase : p.feature, p.wire, p.fixture, p.pin,
            { text: p.moved ? 'yes' : 'no', cls: p.moved ? 'mark' : 'no' }, p.from, p.to, p.moved ? '' : p.why_not]
        };
      })));

    section(root, idp + 'variables-section', sections[4][1]);
    var variables = (report.variables || []).map(function (v) { return { cells: [v.name, v.value, v.source] }; });
    if (report.part_number) for (var field in report.part_number) variables.push({ cells: [field, report.part_number[field], 'part number'] });
    root.appendChild(table(idp + 'variables', ['Name', 'Value', 'From'], variables));

    [['warnings', 5], ['errors', 6]].forEach(function (s) {
      section(root, idp + s[0], sections[s[1]][1]);
      var ul = el('ul', { id: idp + s[0] + '-list' });
      ul.innerHTML = (report[s[0]] || []).map(function (line) { return '<li>' + esc(line) + '</li>'; }).join('');
      root.appendChild(ul);
    });
    return workflow;
  }

  // A report file: drawn from the JSON in the page, with #cell-N addresses that jump.
  function startReportPage() {
    var data = document.getElementById('report-data');
    if (!data) return;
    var report = JSON.parse(data.textContent);
    var workflow = renderReport(document.getElementById('report'), report, {
      onJump: function (n) { if (history.replaceState) history.replaceState(null, '', '#cell-' + n); }
    });
    function followHash() {
      var m = /^#cell-(\d+)$/.exec(location.hash);
      if (m) workflow.jump(parseInt(m[1], 10));
    }
    window.addEventListener('hashchange', followHash);
    followHash();
    global.qelWorkflow = workflow;
  }

  global.QelReport = { renderReport: renderReport, Workflow: Workflow, outcome: outcome, esc: esc, linkKind: linkKind,
    startReportPage: startReportPage };
})(window);
