// The variant explorer: a master program, a box per feature code, variables, options
// and floating pins; every change asks the service for the variant's report and
// draws it with the report script. The whole variant lives in the page's address,
// so sending the address shares the variant. With a second variant beside the first,
// the service's comparison of the two programs marks the cells that differ.
(function (global) {
  'use strict';

  var R = global.QelReport;
  var masters = [];
  var panels = [];
  var sequence = 0;

  function $(selector, root) { return (root || document).querySelector(selector); }

  function split(text) {
    return String(text || '').split(',').map(function (s) { return s.trim(); }).filter(function (s) { return s; });
  }

  function masterPath(name) { return name.split('/').map(encodeURIComponent).join('/'); }

  function request(method, path, body) {
    var init = { method: method, headers: {} };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetch(path, init).then(function (response) {
      return response.text().then(function (text) {
        var data = null;
        try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
        if (!response.ok) {
          var message = data && data.error ? data.error : response.status + ' ' + response.statusText;
          throw new Error(message);
        }
        return data;
      });
    });
  }

  // ---------------------------------------------------------------- the address

  // One variant's fields in the query, under a prefix ("" for the first, "b." for the second).
  function readVariant(params, prefix) {
    var v = {
      features: split(params.get(prefix + 'codes')),
      kits: split(params.get(prefix + 'kits')),
      variables: params.getAll(prefix + 'var').map(function (pair) {
        var at = pair.indexOf('=');
        return at < 0 ? [pair, ''] : [pair.slice(0, at), pair.slice(at + 1)];
      }),
      floating_pins: params.getAll(prefix + 'pin').map(function (row) {
        var cells = row.split('|');
        while (cells.length < 4) cells.push('');
        return cells.slice(0, 4);
      }),
      options: params.get(prefix + 'options') || '',
      warnings_as_errors: params.get(prefix + 'wae') === '1',
      missing_feature_error: params.get(prefix + 'mfe') === '1',
      strict: params.get(prefix + 'strict') === '1'
    };
    return v;
  }

  function writeVariant(params, prefix, v) {
    if (v.features.length) params.set(prefix + 'codes', v.features.join(','));
    if (v.kits.length) params.set(prefix + 'kits', v.kits.join(','));
    v.variables.forEach(function (pair) { params.append(prefix + 'var', pair[0] + '=' + pair[1]); });
    v.floating_pins.forEach(function (row) { params.append(prefix + 'pin', row.join('|')); });
    if (v.options) params.set(prefix + 'options', v.options);
    if (v.warnings_as_errors) params.set(prefix + 'wae', '1');
    if (v.missing_feature_error) params.set(prefix + 'mfe', '1');
    if (v.strict) params.set(prefix + 'strict', '1');
  }

  function currentMaster() { return $('#master').value; }

  function saveAddress() {
    var params = new URLSearchParams();
    if (currentMaster()) params.set('master', currentMaster());
    panels.forEach(function (panel, i) {
      if (i === 1) params.set('compare', '1');
      writeVariant(params, i ? 'b.' : '', panel.variant());
    });
    var query = params.toString();
    history.replaceState(null, '', location.pathname + (query ? '?' + query : '') + location.hash);
  }

  // ---------------------------------------------------------------- one variant

  function Panel(index, initial) {
    this.index = index;
    this.prefix = index ? 'b-' : '';
    var node = document.importNode($('#variant-template').content, true).firstElementChild;
    node.setAttribute('data-variant', index ? 'b' : 'a');
    node.id = index ? 'variant-b' : 'variant-a';
    $('.variant-title', node).textContent = index ? 'Variant B' : (panels.length || $('#compare').checked ? 'Variant A' : 'Variant');
    $('#variants').appendChild(node);
    this.node = node;
    this.report = null;
    this.load(initial);
    var self = this, timer = 0;
    function soon() {
      clearTimeout(timer);
      timer = setTimeout(function () { changed(self); }, 250);
    }
    node.addEventListener('change', function (event) {
      if (event.target.matches('input[type=checkbox]')) changed(self);
      else soon();
    });
    node.addEventListener('input', function (event) {
      if (!event.target.matches('input[type=checkbox],input[type=search]')) soon();
    });
    $('.add-pin', node).addEventListener('click', function () { self.addPin(['', '', '', '']); });
    $('.pins tbody', node).addEventListener('click', function (event) {
      if (!event.target.matches('.remove-pin')) return;
      event.target.closest('tr').remove();
      changed(self);
    });
    $('.download', node).addEventListener('click', function () { self.download(); });
  }

  Panel.prototype.load = function (v) {
    var node = this.node;
    $('.extra-codes', node).value = v.features.join(', ');
    this.showFeatures([]);
    $('.kits', node).value = v.kits.join(', ');
    $('.options', node).value = v.options;
    $('.warnings-as-errors', node).checked = v.warnings_as_errors;
    $('.missing-feature-error', node).checked = v.missing_feature_error;
    $('.strict', node).checked = v.strict;
    $('.variables', node).value = v.variables.map(function (p) { return p[0] + '=' + p[1]; }).join('\n');
    $('.pins tbody', node).textContent = '';
    var self = this;
    v.floating_pins.forEach(function (row) { self.addPin(row); });
  };

  // A box per code of the master, in its order; codes the master does not list stay
  // in the text field, so a shared address keeps them.
  Panel.prototype.showFeatures = function (codes) {
    var chosen = this.chosenCodes();
    var boxes = $('.feature-boxes', this.node), known = {};
    boxes.textContent = '';
    codes.forEach(function (code) {
      known[code] = true;
      var label = document.createElement('label');
      label.className = 'feature';
      var box = document.createElement('input');
      box.type = 'checkbox';
      box.setAttribute('data-feature', code);
      box.checked = chosen.indexOf(code) >= 0;
      label.appendChild(box);
      label.appendChild(document.createTextNode(' ' + code));
      boxes.appendChild(label);
    });
    $('.extra-codes', this.node).value = chosen.filter(function (c) { return !known[c]; }).join(', ');
  };

  Panel.prototype.chosenCodes = function () {
    var codes = [];
    this.node.querySelectorAll('input[data-feature]').forEach(function (box) {
      if (box.checked) codes.push(box.getAttribute('data-feature'));
    });
    return codes.concat(split($('.extra-codes', this.node).value));
  };

  Panel.prototype.addPin = function (row) {
    var tr = document.createElement('tr');
    for (var i = 0; i < 4; ++i) {
      var td = document.createElement('td'), input = document.createElement('input');
      input.type = 'text';
      input.className = 'pin-cell';
      input.value = row[i] || '';
      td.appendChild(input);
      tr.appendChild(td);
    }
    var remove = document.createElement('td');
    remove.innerHTML = '<button type="button" class="remove-pin">remove</button>';
    tr.appendChild(remove);
    $('.pins tbody', this.node).appendChild(tr);
  };

  Panel.prototype.variant = function () {
    var node = this.node;
    return {
      features: this.chosenCodes(),
      kits: split($('.kits', node).value),
      variables: $('.variables', node).value.split('\n').map(function (line) { return line.trim(); })
        .filter(function (line) { return line; }).map(function (line) {
          var at = line.indexOf('=');
          return at < 0 ? [line, ''] : [line.slice(0, at).trim(), line.slice(at + 1)];
        }),
      floating_pins: Array.prototype.map.call(node.querySelectorAll('.pins tbody tr'), function (tr) {
        return Array.prototype.map.call(tr.querySelectorAll('.pin-cell'), function (input) { return input.value; });
      }).filter(function (row) { return row.some(function (c) { return c; }); }),
      options: $('.options', node).value.trim(),
      warnings_as_errors: $('.warnings-as-errors', node).checked,
      missing_feature_error: $('.missing-feature-error', node).checked,
      strict: $('.strict', node).checked
    };
  };

  // The body of a request for this variant of the current master.
  Panel.prototype.body = function () {
    var v = this.variant(), variables = {};
    v.variables.forEach(function (pair) { variables[pair[0]] = pair[1]; });
    return {
      master: currentMaster(), features: v.features, kits: v.kits, variables: variables,
      floating_pins: v.floating_pins, options: v.options, warnings_as_errors: v.warnings_as_errors,
      missing_feature_error: v.missing_feature_error, strict: v.strict
    };
  };

  Panel.prototype.refresh = function () {
    var self = this, ticket = ++sequence;
    this.ticket = ticket;
    this.node.setAttribute('data-state', 'loading');
    return request('POST', '/api/report?diagnostics=1', this.body()).then(function (answer) {
      if (self.ticket !== ticket) return;
      self.report = answer.report;
      self.records = answer.diagnostics || [];
      self.advice = answer.advice || [];
      self.draw();
      self.node.setAttribute('data-state', 'ready');
    }, function (error) {
      if (self.ticket !== ticket) return;
      self.report = null;
      var root = $('.report', self.node);
      root.textContent = '';
      var p = document.createElement('p');
      p.className = 'status failed';
      p.textContent = 'The service refused the variant: ' + error.message;
      root.appendChild(p);
      self.node.setAttribute('data-state', 'failed');
    });
  };

  Panel.prototype.draw = function (marks) {
    if (!this.report) return;
    var scroll = this.workflow ? this.workflow.view.scrollTop : 0;
    this.workflow = R.renderReport($('.report', this.node), this.report, { prefix: this.prefix, marks: marks || this.marks });
    this.workflow.view.scrollTop = scroll;
    this.workflow.render();
    var d = $('.diagnostics', this.node), r = this.report;
    // The compile's records, in the log's order: where in the master (line and column),
    // what, and its code for `qelc explain`; then what the variant asked for that the
    // compile passed over.
    d.innerHTML = '<p class="status ' + R.outcome(r) + '">' + R.esc(r.status + ' (' + r.result + ')') + '</p>' +
      (this.records || []).map(function (rec) {
        var place = rec.line ? 'line ' + rec.line + (rec.column ? ':' + rec.column : '') + ': ' : '';
        return '<p class="diag ' + R.esc(rec.severity) + '" data-code="' + R.esc(rec.code) + '">' +
          R.esc(place + rec.severity + ': ' + rec.message) + ' <span class="code">[' + R.esc(rec.code) + ']</span></p>';
      }).join('') +
      (this.advice || []).map(function (line) { return '<p class="diag advice">note: ' + R.esc(line) + '</p>'; }).join('');
  };

  function base64Bytes(text) {
    var raw = atob(text), bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  Panel.prototype.download = function () {
    var state = $('.compile-state', this.node), body = this.body();
    state.textContent = 'compiling';
    request('POST', '/api/compile', body).then(function (answer) {
      state.textContent = answer.status + ' (' + answer.result + ')';
      if (!answer.program) return;
      var blob = new Blob([base64Bytes(answer.program)], { type: 'application/xml' });
      var a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = (body.master.split('/').pop() || 'program').replace(/\.qel$/i, '') + '-variant.zrf';
      document.body.appendChild(a);
      a.click();
      a.remove();
    }, function (error) { state.textContent = 'not compiled: ' + error.message; });
  };

  // ---------------------------------------------------------------- the page

  function changed(panel) {
    saveAddress();
    var pending = panel ? [panel.refresh()] : panels.map(function (p) { return p.refresh(); });
    Promise.all(pending).then(compare);
  }

  // Cells of the second variant that differ from the first: the comparison names them
  // by their number in the second program, and by their old number in the first.
  function compare() {
    if (panels.length < 2 || !panels[0].report || !panels[1].report) {
      if (panels[0] && panels[0].marks) { panels[0].marks = null; panels[0].draw({}); }
      return;
    }
    var ticket = ++sequence;
    compare.ticket = ticket;
    request('POST', '/api/diff', { before: panels[0].body(), after: panels[1].body() }).then(function (answer) {
      if (compare.ticket !== ticket) return;
      var diff = answer.diff || {};
      var before = {}, after = {};
      (diff.cells_changed || []).forEach(function (c) {
        if (c.old_cell) before[c.old_cell] = c.change === 'removed' ? 'changed removed' : 'changed';
        if (c.cell) after[c.cell] = c.change === 'added' ? 'added' : 'changed';
      });
      panels[0].marks = before;
      panels[1].marks = after;
      panels[0].draw();
      panels[1].draw();
      var summary = $('#diff-summary') || document.createElement('p');
      summary.id = 'diff-summary';
      summary.className = 'note';
      summary.textContent = !answer.diff ? 'the variants cannot be compared: one of them does not compile' :
        (diff.cells_changed || []).length + ' cells, ' + (diff.phases_added || []).length +
        ' phases added, ' + (diff.phases_removed || []).length + ' removed, ' + (diff.phases_changed || []).length +
        ' changed between the variants (the cells that differ are marked in amber, added ones in green)';
      $('header.bar').appendChild(summary);
    }, function (error) { $('#service-state').textContent = 'no comparison: ' + error.message; });
  }

  function loadFeatures() {
    var master = currentMaster();
    if (!master) return Promise.resolve();
    return request('GET', '/api/masters/' + masterPath(master) + '/features').then(function (answer) {
      var codes = (answer.features || []).map(function (f) { return typeof f === 'string' ? f : f.code || f.name; });
      panels.forEach(function (p) { p.showFeatures(codes); });
    }, function (error) { $('#service-state').textContent = error.message; });
  }

  function setCompare(on, params) {
    if (on && panels.length < 2) {
      panels.push(new Panel(1, params ? readVariant(params, 'b.') : panels[0].variant()));
      $('.variant-title', panels[0].node).textContent = 'Variant A';
      document.body.classList.add('side-by-side');
      return true;
    }
    if (!on && panels.length > 1) {
      panels.pop().node.remove();
      $('.variant-title', panels[0].node).textContent = 'Variant';
      document.body.classList.remove('side-by-side');
      var summary = $('#diff-summary');
      if (summary) summary.remove();
      return true;
    }
    return false;
  }

  function start() {
    var params = new URLSearchParams(location.search);
    panels.push(new Panel(0, readVariant(params, '')));
    var compareBox = $('#compare');
    compareBox.checked = params.get('compare') === '1';
    setCompare(compareBox.checked, params);
    var select = $('#master');
    request('GET', '/api/masters').then(function (answer) {
      masters = answer.masters || [];
      select.textContent = '';
      var wanted = params.get('master');
      if (wanted && !masters.some(function (m) { return m.name === wanted; })) masters.unshift({ name: wanted });
      masters.forEach(function (m) {
        var option = document.createElement('option');
        option.value = m.name;
        option.textContent = m.name + (m.size ? ' (' + Math.round(m.size / 1024) + ' KiB)' : '');
        select.appendChild(option);
      });
      if (wanted) select.value = wanted;
      if (!masters.length) $('#service-state').textContent = 'no master programs under the service\'s root';
      return loadFeatures();
    }).then(function () { if (currentMaster()) changed(); },
      function (error) { $('#service-state').textContent = 'the service does not answer: ' + error.message; });
    select.addEventListener('change', function () {
      loadFeatures().then(function () { changed(); });
    });
    compareBox.addEventListener('change', function () {
      if (setCompare(compareBox.checked)) {
        if (panels.length > 1) loadFeatures().then(function () { changed(panels[1]); });
        else { saveAddress(); panels[0].marks = null; panels[0].draw({}); }
      }
    });
  }

  global.QelExplorer = { start: start, panels: panels };
})(window);
