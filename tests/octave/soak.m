function soak(part, calls, margin_kib)
% SOAK  Many calls of the plug-in in one Octave session.
%   The mixed soak makes CALLS calls (default 20000) of entkl_internal,
%   mikl_internal, miksg_internal and cmiksg_internal, valid and invalid,
%   with sample sets of a few to some ten thousand rows, and of a copy of
%   the module under a name it does not provide, after 3000 of warm-up.
%   Its calls are shared out between two sessions by their kind:
%   SOAK('kl', CALLS, MARGIN_KIB) makes those of entkl_internal and
%   mikl_internal, SOAK('ksg', CALLS, MARGIN_KIB) those of miksg_internal
%   and cmiksg_internal, the invalid ones and those under the other name;
%   both draw the same sequence of kinds, so that between them they make
%   every call of it, each kind as often as in one session. In each,
%   resident memory (VmRSS) is read once the session has settled after its
%   share of the warm-up, then after every tenth of the calls; at the end
%   it must be within MARGIN_KIB (default 4096) of the settled figure.
%   Every valid call must return a real double scalar and every invalid
%   one must raise an error.
%   SOAK('small') makes 200000 calls on the smallest samples, which must
%   grow it by at most 1 MiB.
%   Each part is a session of its own, so that they run side by side.
%   Needs the module folder on the path. Exits with status 1 on failure.
  if nargin < 2
    calls = 20000;
  end
  if nargin < 3
    margin_kib = 4096;
  end
  switch part
    case 'kl'
      ok = mixed_calls(part, {'entkl', 'mikl', 'duplicates'}, calls, ...
                       margin_kib);
    case 'ksg'
      ok = mixed_calls(part, {'miksg', 'cmiksg', 'invalid', 'other'}, ...
                       calls, margin_kib);
    case 'small'
      ok = small_calls();
    otherwise
      error('soak: no part "%s"', part);
  end
  if ~ok
    printf('FAIL: soak %s\n', part);
  end
  exit(~ok);
end

% The kinds of call of the mixed soak, and the shares of the calls they
% have: a uniform draw below the first edge is an entkl call, between the
% first and the second a miksg call, and so on.
function [names, edges] = call_kinds()
  names = {'entkl', 'miksg', 'cmiksg', 'mikl', 'duplicates', 'invalid', ...
           'other'};
  edges = [0.25 0.33 0.40 0.50 0.60 0.98];
end

% The calls of the kinds MINE of the mixed soak: true if memory settled
% and every call ended as it must.
function ok = mixed_calls(part, mine, calls, margin_kib)
  [names, edges] = call_kinds();
  blocks = ceil(calls / 10);
  % The sequence of kinds first, the same in every part; the samples after.
  rand('state', 11);
  sequence = 1 + sum(rand(3000 + 10 * blocks, 1) >= edges, 2);
  wanted = ismember(names, mine);
  counts = accumarray(sequence, 1, [numel(names), 1]);
  made = sum(counts(wanted)) - sum(wanted(sequence(1:3000)));

  % A copy under a name the module does not provide: it prints, not raises.
  module = which('entkl_internal');
  [~, ~, ext] = fileparts(module);
  folder = tempname();
  mkdir(folder);
  copyfile(module, fullfile(folder, ['arvel_soak_other' ext]));
  addpath(folder);

  t0 = tic();
  anomalies = run_calls(sequence(1:3000), wanted);
  settled = vmrss_kib();
  figures = zeros(1, 10);
  for block = 1:10
    first = 3000 + (block - 1) * blocks;
    anomalies = anomalies + run_calls(sequence(first + 1:first + blocks), wanted);
    figures(block) = vmrss_kib();
  end
  seconds = toc(t0);

  growth = figures(end) - settled;
  printf('soak %s: %d of %d calls (%s; after their share of 3000 of warm-up) in %.1f s\n', ...
         part, made, 10 * blocks, strjoin(mine, ', '), seconds);
  printf('VmRSS settled after warm-up: %d KiB\n', settled);
  printf('VmRSS after each tenth:      %s KiB\n', sprintf('%d ', figures));
  printf('growth %d KiB (margin %d KiB), peak %d KiB, %d anomalies\n', ...
         growth, margin_kib, max(figures), anomalies);

  rmpath(folder);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
  ok = growth <= margin_kib && anomalies == 0;
end

% Many of the smallest calls, where a few bytes kept per call show above
% the noise: 200000 calls keeping 8 bytes each would grow by some 6 MiB.
% A fresh session settles first: the first calls load the module, and the
% first readings of VmRSS load and warm what reads it (some 0.5 MiB).
% True if the growth is within the margin.
function ok = small_calls()
  small = [1; 2; 4; 8];
  other = [3; 1; 2; 5];
  for i = 1:1000
    entkl_internal(small);
    mikl_internal(small, other, 1);
  end
  for i = 1:3
    vmrss_kib();
  end
  before = vmrss_kib();
  t1 = tic();
  for i = 1:100000
    entkl_internal(small);
    mikl_internal(small, other, 1);
  end
  small_growth = vmrss_kib() - before;
  small_margin = 1024;
  printf('200000 small calls in %.1f s: growth %d KiB (margin %d KiB)\n', ...
         toc(t1), small_growth, small_margin);
  ok = small_growth <= small_margin;
end

function kib = vmrss_kib()
  status = fileread('/proc/self/status');
  kib = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

% The calls of a sequence of kinds (indices into call_kinds) that are
% WANTED; returns how many did not end as they must.
function anomalies = run_calls(sequence, wanted)
  [names, ~] = call_kinds();
  anomalies = 0;
  for kind = sequence'
    if ~wanted(kind)
      continue;
    end
    switch names{kind}
      case 'entkl'
        n = sample_rows();
        x = rand(n, randi(4));
        anomalies = anomalies + ~returns(@entkl_internal, x, k_args(n));
      case 'miksg'
        % KSG: 3 neighbours by default, so at least 4 rows.
        n = max(sample_rows(), 4);
        x = rand(n, randi(3));
        y = x(:, 1) + 0.1 * rand(n, randi(2));
        anomalies = anomalies + ~returns(@miksg_internal, x, y, k_args(n));
      case 'cmiksg'
        n = max(sample_rows(), 4);
        z = rand(n, randi(2));
        x = z(:, 1) + rand(n, 1);
        y = x + rand(n, randi(2));
        anomalies = anomalies + ~returns(@cmiksg_internal, x, y, z, k_args(n));
      case 'mikl'
        n = sample_rows();
        d = randi(3);
        x = rand(n, d);
        y = x + 0.1 * rand(n, d);
        anomalies = anomalies + ~returns(@mikl_internal, x, y, k_args(n));
      case 'duplicates'
        % Exact duplicates, all-equal columns, NaN and Inf.
        n = 2 + randi(300);
        x = round(4 * rand(n, 2));
        x(:, 2) = 3;
        if rand() < 0.3
          x(randi(n), 1) = NaN;
        elseif rand() < 0.3
          x(randi(n), 1) = Inf;
        end
        anomalies = anomalies + ~returns(@entkl_internal, x, k_args(n));
      case 'invalid'
        anomalies = anomalies + ~raises(invalid_call());
      case 'other'
        text = evalc('arvel_soak_other(rand(10, 2))');
        anomalies = anomalies + isempty(strfind(text, 'not found'));
    end
  end
end

% Mostly small sets, now and then large ones, so that both the small and
% the large allocations of the module come and go.
function n = sample_rows()
  sizes = [2 3 10 40 200 1000 5000 20000];
  weights = [5 5 20 20 30 15 4 1];
  n = sizes(find(rand() * sum(weights) < cumsum(weights), 1));
end

function args = k_args(n)
  if rand() < 0.5 || n < 2
    args = {};
  else
    args = {randi(min(n - 1, 12))};
  end
end

function ok = returns(f, varargin)
  args = varargin;
  if iscell(args{end})
    args = [args(1:end-1), args{end}];
  end
  try
    v = f(args{:});
    ok = isa(v, 'double') && isreal(v) && isscalar(v);
  catch
    ok = false;
  end
end

function ok = raises(c)
  try
    c{1}(c{2:end});
    ok = false;
  catch err
    ok = ~isempty(strfind(err.message, '_internal: '));
  end
end

% A call that must be refused, with its arguments: {function, args...}.
function c = invalid_call()
  x = rand(20, 2);
  switch randi(18)
    case 1,  c = {@entkl_internal};
    case 2,  c = {@entkl_internal, x, 1, 2};
    case 3,  c = {@mikl_internal, x};
    case 4,  c = {@mikl_internal, x, rand(21, 2)};
    case 5,  c = {@entkl_internal, single(x)};
    case 6,  c = {@entkl_internal, int32(x)};
    case 7,  c = {@entkl_internal, complex(x, x)};
    case 8,  c = {@entkl_internal, sparse(x)};
    case 9,  c = {@entkl_internal, x, 0};
    case 10, c = {@entkl_internal, x, 20};
    case 11, c = {@entkl_internal, x, NaN};
    case 12, c = {@mikl_internal, x, x, []};
    case 13, c = {@entkl_internal, zeros(0, 3)};
    case 14, c = {@miksg_internal, x, rand(21, 1)};
    case 15, c = {@miksg_internal, x, single(x), 2};
    case 16, c = {@cmiksg_internal, x, x};
    case 17, c = {@cmiksg_internal, x, x, zeros(20, 0)};
    otherwise, c = {@entkl_internal, 'text'};
  end
end
