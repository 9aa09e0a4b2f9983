function [T, second, third] = teksg(varargin)
%TEKSG  Transfer entropy by the KSG estimator, in nats.
%   T = TEKSG(X, Y)
%   T = TEKSG(X, Y, K)
%   T = TEKSG(X, Y, K, 'History', [KY LX], 'Tau', [TY TX], 'Delay', U)
%   T = TEKSG(X, Y, K, 'Delay', 1:U)
%   T = TEKSG(X, Y, K, 'Condition', W, ...)
%   T = TEKSG(..., 'TheilerWindow', THEILER)
%   T = TEKSG(..., 'Verbose', true)
%   [T, L] = TEKSG(...)
%   [T, S] = TEKSG(X, Y, K, 'Surrogates', B)
%   [T, S] = TEKSG(X, Y, K, 'Surrogates', B, 'Seed', SEED)
%   [T, S] = TEKSG(X, Y, K, 'Surrogates', B, 'Shuffle', 'trials')
%   [T, S] = TEKSG(X, Y, K, 'Surrogates', P)
%   [T, S, L] = TEKSG(..., 'Surrogates', ...)
%
%   TEKSG estimates the transfer entropy from a source X to a target Y, in
%   nats: what the past of X tells about the next value of Y beyond what
%   the past of Y itself tells (Schreiber). It is 0 when the target's next
%   value depends on the source's past only through the target's own past,
%   and it is not symmetric: TEKSG(X, Y) and TEKSG(Y, X) measure the two
%   directions. X and Y are time series with n rows (time) and one or more
%   columns each (the dimensions of one observation).
%
%   Options, with their defaults:
%       'History', [KY LX]   the number of past target values and of past
%                            source values, [1 1]
%       'Tau', [TY TX]       the spacing of those past values, in rows,
%                            [1 1]
%       'Delay', U           how far the source's most recent value lies
%                            behind the target's next value, 1
%   With rows counted from 1, the first usable row is
%
%       t0 = 1 + max((KY - 1)*TY + 1, (LX - 1)*TX + U)
%
%   and every row t from t0 to n is one sample, of
%       the target's next value   Y(t, :)
%       the target's past         [Y(t-1, :), Y(t-1-TY, :), ..., Y(t-1-(KY-1)*TY, :)]
%       the source's past         [X(t-U, :), X(t-U-TX, :), ..., X(t-U-(LX-1)*TX, :)]
%   The transfer entropy is the conditional mutual information
%
%       T = I(next ; source past | target past)
%
%   estimated over these N = n - t0 + 1 samples by the conditional KSG
%   estimator: T is, bit for bit, CMIKSG(SOURCEPAST, NEXT, TARGETPAST, K)
%   on the embedded matrices, one row a sample (see CMIKSG for the
%   estimator, its ties and duplicates). K is the neighbour order, 4 by
%   default, with 1 <= K < N, read as by MIKSG.
%
%   Conditional transfer entropy: 'Condition', W, a series of n rows and
%   any columns, adds W's past to the conditioning set, after the target's
%   past,
%       the condition's past      [W(t-C, :), W(t-C-TW, :), ..., W(t-C-(LW-1)*TW, :)]
%   with 'CondHistory', LW (1), 'CondTau', TW (1) and 'CondDelay', C (1;
%   0 takes W(t) itself, at the time of the target's next value), and t0
%   is at least 1 + (LW - 1)*TW + C. T is then
%   I(next ; source past | target past, condition's past), bit for bit
%   CMIKSG(SOURCEPAST, NEXT, [TARGETPAST, CONDITIONPAST], K). An empty W
%   is no condition.
%
%   Delay scan: 'Delay', [U1 U2 ...] (1:10, say) returns T as a row, one
%   value a delay in the order given. All delays use the same rows: t0 is
%   that of the largest delay, so T(j) equals a call with 'Delay', U(j)
%   alone only where that call has the same t0. What does not depend on
%   the delay (the spaces of the next value and the pasts of the target
%   and the condition) is built once for the whole scan.
%
%   Trials: X and Y (and W) may hold m trials (repetitions, epochs) of the
%   same process: n x c x m arrays, trial j in X(:, :, j), or cell arrays
%   of m trials, trial j an n_j x c matrix X{j}. X, Y and W have the same
%   number of trials and the same rows in each trial. Each trial is
%   embedded on its own (t0 is counted in each trial and no past reaches
%   into another trial) and the samples of all trials are pooled into one
%   estimate, N = sum(n_j - t0 + 1); a trial of fewer than t0 rows gives
%   none.
%
%   Theiler window: with 'TheilerWindow', THEILER (a whole number, 0 by
%   default) samples whose rows lie within THEILER of each other in the
%   same trial are neither neighbours nor counted, in the joint search
%   and in every count, so that the samples close in time of a slowly
%   varying series do not pass for near neighbours in the space. It needs
%   N > K + 2*THEILER.
%
%   Non-finite values: a NaN or an infinite value anywhere in X, Y or W,
%   in rows embedded or not, gives NaN. Threads as for MIKSG.
%
%   X, Y, W, K and the options' values may be of any real numeric class
%   (single, integer, sparse) or logical: they are converted to full
%   double. TEKSG checks the options, each message naming its option, and
%   the shapes of the series and of their trials. Anything else in X, Y,
%   W or K is passed on unchanged to TEKSG_INTERNAL, the plug-in's entry
%   point, whose message reports it; so do a K out of range, histories
%   and delays that leave no rows to embed, and too few rows for the
%   Theiler window.
%
%   Local values: [T, L] = TEKSG(...) also returns each sample's term,
%   as CMIKSG forms it on the embedded matrices, in the row of the series
%   that the sample stands for (row t, that of the target's next value),
%   and NaN in the rows not embedded (rows 1 to t0 - 1 of each trial).
%   With U delays, L is n x U for matrices; n x m x U for n x c x m arrays
%   (n x m for one delay), L(:, j, u) for trial j; and for cell arrays a
%   cell array of the trials' shape, trial j an n_j x U matrix. T(u) is
%   the mean of delay u's N local values exactly, formed as for CMIKSG:
%   the compensated sum in the order of the rows, trial by trial, divided
%   by N. All are NaN where T is NaN.
%
%   Significance: with 'Surrogates', B the estimate is compared with those
%   of B surrogates whose source is shuffled, which keeps both series, and
%   the target's dependence on its own past, as they are and breaks the
%   dependence of the target on the source. S is a struct:
%       S.p          (1 + b) / (1 + B), b the number of surrogates whose
%                    estimate is at or above T (NaN when T is NaN)
%       S.null       the B surrogate estimates, in surrogate order
%       S.nullMean, S.nullStd and S.z = (T - S.nullMean) / S.nullStd
%       S.B, S.seed and S.shuffle ('circular', 'trials' or 'given')
%   In a delay scan S.p, S.nullMean, S.nullStd and S.z are 1 x U and
%   S.null is B x U, a column a delay.
%
%   The default 'Shuffle', 'circular' rotates each trial's source by a
%   random shift that keeps it more than the Theiler window away from its
%   own row at every delay, which keeps the source's own dynamics. Each
%   trial with samples needs at least 2*THEILER + 2 + (largest delay -
%   smallest delay) rows. In a delay scan one rotation serves every delay,
%   so the null values are equal across delays and the scan costs one set
%   of surrogates. 'Shuffle', 'trials' takes each trial's source from a
%   random trial, a uniform permutation of the trials, and needs
%   two trials or more, all of one length. A uniform permutation may leave
%   a trial its own source, so that with few trials some surrogates keep
%   part of the coupling and the test rejects less often. 'Surrogates', P
%   takes the source's past of sample i from sample P(i, b) in surrogate
%   b, the columns of the N x B matrix P each a permutation of 1:N (the
%   embedded samples, in the order of the rows, trial by trial), as they
%   are: S.null(b, u) is then exactly CMIKSG(SOURCEPAST(P(:, b), :), NEXT,
%   TARGETPAST, K) at delay u.
%
%   With 'Seed', SEED (a whole number from 0 to 2^53) the surrogates are
%   the same on any machine, for any number of threads, in MATLAB and in
%   Octave; without it a fresh seed is drawn and returned in S.seed, so
%   that the test can be repeated. What a shuffle leaves unchanged is
%   computed once, and with few samples whole surrogates run side by side
%   on the threads. A third output, [T, S, L], is the local values.
%
%   Long calls: Ctrl-C stops TEKSG within about half a second and returns
%   to the prompt; nothing is assigned and the session goes on. With
%   'Verbose', true, a call that lasts more than 2 seconds prints a line
%   at most every 2 seconds: the stage (tree, search, counts, or the
%   surrogate), the share of it done and the time it has left. Setting the
%   environment variable ARVEL_VERBOSE to 1 does the same for every call.
%
%   Example: a coupled autoregressive pair, x driving y with delay 1.
%       e = randn(2100, 2);
%       x = filter(1, [1 -0.5], e(:, 1));    % x(t) = 0.5 x(t-1) + e(t)
%       y = filter(1, [1 -0.5], 0.4 * [0; x(1:end-1)] + e(:, 2));
%       x = x(101:end);  y = y(101:end);     % past the start-up
%       [T, S] = teksg(x, y, 4, 'Surrogates', 200)  % near 0.092, S.p 1/201
%       [T, S] = teksg(y, x, 4, 'Surrogates', 200)  % near 0, S.p not small
%       T = teksg(x, y, 4, 'Delay', 1:5)            % largest at delay 1
%   With histories [1 1] the truth from x to y is log(1 + 0.16 * v) / 2,
%   v = Var(x(t-1) | y(t-1)) = 4/3 - (16/45)^2 / (244/135) = 1.2634:
%   0.0921 nats; from y to x it is 0.
%
%   References:
%       T. Schreiber, "Measuring information transfer", Physical Review
%       Letters 85, 461, 2000.
%       S. Frenzel and B. Pompe, "Partial mutual information for coupling
%       analysis of multivariate time series", Physical Review Letters 99,
%       204101, 2007.
%       A. Kraskov, H. Stoegbauer and P. Grassberger, "Estimating mutual
%       information", Physical Review E 69, 066138, 2004.
%
%   See also CMIKSG, MIKSG, ARVEL_DEMO.
  % (K is never text: text after X and Y starts the options.)
  [args, opts] = split_options('teksg', varargin, 2, 2, ...
      {'History', 'Tau', 'Delay', 'Condition', 'CondHistory', 'CondTau', ...
       'CondDelay', 'TheilerWindow', 'Surrogates', 'Seed', 'Shuffle', 'Verbose'});
  if numel(args) < 2 || numel(args) > 3
    error('teksg: the arguments are X and Y, then K if given, then the options');
  end
  k = 4;
  if numel(args) == 3
    k = as_double(args{3});
  end
  series = args(1:2);
  labels = {'X', 'Y'};
  if ~isempty(opts.condition)
    series{3} = opts.condition;
    labels{3} = 'the condition';
  end
  [series, lengths, layout] = stack_trials(series, labels);
  W = [];
  if numel(series) == 3
    W = series{3};
  end
  % [ky ty lx tx theiler lw tw c], each option's value or its default.
  settings = [given(opts.history, [1 1]), given(opts.tau, [1 1]), ...
              given(opts.theilerwindow, 0), given(opts.condhistory, 1), ...
              given(opts.condtau, 1), given(opts.conddelay, 1)];
  settings = settings([1 3 2 4 5 6 7 8]);
  delays = given(opts.delay, 1);
  call = {series{1}, series{2}, W, k, settings, delays, lengths};

  restore = verbose_scope(opts.verbose); %#ok<NASGU>
  second = [];
  third = [];
  if ~isempty(opts.surrogates)
    if ~isscalar(opts.surrogates)
      % Given permutations of the embedded rows, whatever the shuffle.
      [T, null] = given_permutations('teksg', [call, {opts.surrogates}], ...
                                     embedded_rows(settings, delays, W, lengths), 'N');
      seed = [];
      shuffle = 'given';
    else
      shuffle = given(opts.shuffle, 'circular');
      if strcmp(shuffle, 'trials') && numel(lengths) < 2
        error(['teksg: option ''Shuffle'' ''trials'' takes each trial''s ' ...
               'source from another trial: it needs two trials or more']);
      end
      [T, null, seed] = surrogates_internal('teksg', call{:}, opts.surrogates, ...
                                            opts.seed, shuffle);
    end
    second = surrogate_summary(T, null, seed, shuffle);
    if nargout > 2
      [~, local] = teksg_internal(call{:});
      third = unstack(local, layout, lengths);
    end
  elseif nargout > 2
    error('teksg: a third output is that of a surrogate test (''Surrogates'')');
  elseif nargout > 1
    [T, local] = teksg_internal(call{:});
    second = unstack(local, layout, lengths);
  else
    T = teksg_internal(call{:});
  end
end

% VALUE, or DEFAULT where it is empty (an option not given).
function value = given(value, default)
  if isempty(value)
    value = default;
  end
end

% The series of SERIES (X, Y and the condition, named by LABELS) as
% matrices of their trials stacked by rows, the trials' LENGTHS (a row)
% and the LAYOUT that UNSTACK gives the local values back in.
function [series, lengths, layout] = stack_trials(series, labels)
  listed = sprintf('%s, ', labels{1:end - 1});
  listed = [listed(1:end - 2) ' and ' labels{end}];
  cells = cellfun(@iscell, series);
  if any(cells) && ~all(cells)
    error('teksg: %s must be all arrays, or all cell arrays of trials', listed);
  end
  if all(cells)
    m = numel(series{1});
    if m == 0
      error('teksg: X has no trials');
    end
    for s = 1:numel(series)
      if numel(series{s}) ~= m
        error('teksg: %s has %d trials and X has %d', labels{s}, ...
              numel(series{s}), m);
      end
      for j = 1:m
        a = series{s}{j};
        if ~(isnumeric(a) || islogical(a)) || ndims(a) > 2
          error('teksg: trial %d of %s must be a numeric matrix', j, labels{s});
        end
        if size(a, 1) ~= size(series{1}{j}, 1)
          error('teksg: trial %d has %d rows in X and %d in %s', j, ...
                size(series{1}{j}, 1), size(a, 1), labels{s});
        end
        if size(a, 2) ~= size(series{s}{1}, 2)
          error('teksg: the trials of %s must have the same number of columns', ...
                labels{s});
        end
      end
    end
    lengths = cellfun(@(a) size(a, 1), series{1}(:)');
    layout = struct('kind', 'cells', 'shape', size(series{1}));
    for s = 1:numel(series)
      trials = cellfun(@as_double, series{s}, 'UniformOutput', false);
      series{s} = vertcat(trials{:});
    end
    return;
  end
  n = size(series{1}, 1);
  m = size(series{1}, 3);
  for s = 1:numel(series)
    if ndims(series{s}) > 3
      error('teksg: %s must be an n x c matrix or an n x c x trials array', ...
            labels{s});
    end
    if size(series{s}, 3) ~= m
      error('teksg: %s has %d trials (its third dimension) and X has %d', ...
            labels{s}, size(series{s}, 3), m);
    end
    if size(series{s}, 1) ~= n
      error('teksg: %s has %d rows and X has %d', labels{s}, ...
            size(series{s}, 1), n);
    end
    series{s} = as_double(series{s});
    if m > 1
      series{s} = reshape(permute(series{s}, [1 3 2]), n * m, size(series{s}, 2));
    end
  end
  lengths = repmat(n, 1, m);
  kinds = {'matrix', 'pages'};
  layout = struct('kind', kinds{1 + (m > 1)}, 'shape', [n m]);
end

% The local values LOCAL (the stacked rows x U) in the shape of the
% series' trials (stack_trials).
function local = unstack(local, layout, lengths)
  switch layout.kind
    case 'pages'
      local = reshape(local, layout.shape(1), layout.shape(2), size(local, 2));
    case 'cells'
      local = reshape(mat2cell(local, lengths(:), size(local, 2)), layout.shape);
  end
end

% The number of embedded rows, N, of trials of LENGTHS with the SETTINGS
% [ky ty lx tx theiler lw tw c], DELAYS and the condition W (empty: none).
function N = embedded_rows(settings, delays, W, lengths)
  skipped = max(1 + (settings(1) - 1) * settings(2), ...
                (settings(3) - 1) * settings(4) + max(delays));
  if ~isempty(W)
    skipped = max(skipped, (settings(6) - 1) * settings(7) + settings(8));
  end
  N = sum(max(lengths - skipped, 0));
end

%!shared X, Y, W, n
%! randn ("state", 7);
%! n = 120;
%! X = randn (n, 2);
%! W = randn (n, 1);
%! Y = randn (n, 1) + [0; 0.8 * X(1:end-1, 1)] + [0; 0.5 * W(1:end-1)];

%!function [src, nxt, past] = embed (X, Y, W, h, tau, u, last, cond)
%! ## The samples of delay U by the definition, from the first row that the
%! ## largest delay LAST leaves; COND = [LW TW C] of the condition W.
%! t0 = 1 + max ((h(1) - 1) * tau(1) + 1, (h(2) - 1) * tau(2) + last);
%! lw = 0;
%! if (! isempty (W))
%!   lw = cond(1);
%!   t0 = max (t0, 1 + (cond(1) - 1) * cond(2) + cond(3));
%! endif
%! t = (t0:rows (Y))';
%! nxt = Y(t, :);
%! past = [];
%! for j = 0:h(1) - 1
%!   past = [past, Y(t - 1 - j * tau(1), :)];
%! endfor
%! for j = 0:lw - 1
%!   past = [past, W(t - cond(3) - j * cond(2), :)];
%! endfor
%! src = [];
%! for j = 0:h(2) - 1
%!   src = [src, X(t - u - j * tau(2), :)];
%! endfor
%!endfunction

%!function v = brute (src, nxt, past, k, theiler, trial)
%! ## The conditional KSG estimate with every pair compared and Octave's
%! ## psi; samples of the same TRIAL within THEILER rows of each other are
%! ## neither neighbours nor counted.
%! XZ = [src, past];  YZ = [nxt, past];  J = [src, nxt, past];
%! N = rows (J);
%! terms = zeros (N, 1);
%! for i = 1:N
%!   far = ! (trial == trial(i) & abs ((1:N)' - i) <= theiler);
%!   d = sort (max (abs (J(far, :) - J(i, :)), [], 2));
%!   e = d(k);
%!   count = @(A) sum (max (abs (A(far, :) - A(i, :)), [], 2) < e);
%!   terms(i) = psi (k) - psi (count (XZ) + 1) - psi (count (YZ) + 1) ...
%!              + psi (count (past) + 1);
%! endfor
%! v = mean (terms);
%!endfunction

%!test
%! ## The estimate is cmiksg on the samples embedded by hand, bit for bit:
%! ## histories, spacings, delays, targets of one or two columns, and
%! ## conditions with their own history, spacing and delay (0 included).
%! cases = {
%!   [1 1], [1 1], 1, Y,            {}
%!   [2 3], [1 2], 2, Y,            {}
%!   [3 1], [2 1], 4, [Y, X(:, 2)], {}
%!   [1 2], [1 1], 1, Y,            {[2 3 0]}
%!   [2 2], [3 1], 3, Y,            {[1 1 1]}
%!   [1 1], [1 1], 2, [Y, W],       {[3 1 2]}
%! };
%! for i = 1:rows (cases)
%!   [h, tau, u, target, cond] = cases{i, :};
%!   options = {"History", h, "Tau", tau, "Delay", u};
%!   V = [];
%!   if (! isempty (cond))
%!     V = W;
%!     cond = cond{1};
%!     options = [options, {"Condition", V, "CondHistory", cond(1), ...
%!                          "CondTau", cond(2), "CondDelay", cond(3)}];
%!   endif
%!   [src, nxt, past] = embed (X, target, V, h, tau, u, u, cond);
%!   assert (teksg (X, target, 3, options{:}), cmiksg (src, nxt, past, 3));
%! endfor
%! ## The defaults: histories [1 1], spacings [1 1], delay 1, k = 4; a
%! ## condition's defaults [1 1 1]; other classes as their doubles.
%! [src, nxt, past] = embed (X, Y, [], [1 1], [1 1], 1, 1);
%! assert (teksg (X, Y), cmiksg (src, nxt, past, 4));
%! src = embed (double (single (X)), Y, [], [1 1], [1 1], 1, 1);
%! assert (teksg (single (X), Y, int8 (4), "Delay", uint8 (1)), ...
%!         cmiksg (src, nxt, past, 4));
%! [src, nxt, past] = embed (X, Y, W, [1 1], [1 1], 1, 1, [1 1 1]);
%! assert (teksg (X, Y, 4, "Condition", W), cmiksg (src, nxt, past, 4));
%! assert (teksg (X, Y, 4, "Condition", []), teksg (X, Y));

%!test
%! ## Trials: each embedded on its own, the samples pooled in trial order;
%! ## cell arrays and n x c x m arrays alike. A trial shorter than the
%! ## first usable row gives no samples.
%! cuts = {1:40, 41:95, 96:120};
%! Xc = cellfun (@(r) X(r, :), cuts, "UniformOutput", false);
%! Yc = cellfun (@(r) Y(r, :), cuts, "UniformOutput", false);
%! Wc = cellfun (@(r) W(r, :), cuts, "UniformOutput", false);
%! parts = cell (3, 3);
%! for j = 1:3
%!   [parts{j, :}] = embed (Xc{j}, Yc{j}, Wc{j}, [2 1], [1 2], 1, 1, [1 1 0]);
%! endfor
%! want = cmiksg (vertcat (parts{:, 1}), vertcat (parts{:, 2}), ...
%!                vertcat (parts{:, 3}), 3);
%! got = teksg (Xc, Yc, 3, "History", [2 1], "Tau", [1 2], ...
%!              "Condition", Wc, "CondDelay", 0);
%! assert (got, want);
%! assert (teksg ([Xc, {X(1:2, :)}], [Yc, {Y(1:2)}], 3, "History", [2 1], ...
%!                "Tau", [1 2], "Condition", [Wc, {W(1:2)}], "CondDelay", 0), want);
%! ## Three trials of 40 rows as pages and as cells.
%! Xp = permute (reshape (X, 40, 3, 2), [1 3 2]);
%! Yp = reshape (Y, 40, 1, 3);
%! Xc = arrayfun (@(j) Xp(:, :, j), 1:3, "UniformOutput", false);
%! Yc = arrayfun (@(j) Yp(:, :, j), 1:3, "UniformOutput", false);
%! assert (Xc{2}, X(41:80, :));
%! assert (teksg (Xp, Yp, 3, "Delay", 1:2), teksg (Xc, Yc, 3, "Delay", 1:2));

%!test
%! ## A delay scan: every delay over the rows of the largest, each as
%! ## cmiksg on those samples; the largest as a call of its own.
%! D = [1 4 2];
%! T = teksg (X, Y, 3, "History", [2 2], "Delay", D);
%! assert (size (T), [1 3]);
%! for j = 1:3
%!   [src, nxt, past] = embed (X, Y, [], [2 2], [1 1], D(j), 4);
%!   assert (T(j), cmiksg (src, nxt, past, 3));
%! endfor
%! assert (T(2), teksg (X, Y, 3, "History", [2 2], "Delay", 4));

%!test
%! ## Given permutations: the source's past of sample i from sample
%! ## P(i, b), at every delay; S's statistics a column per delay.
%! [~, nxt, past] = embed (X, Y, W, [1 1], [1 1], 1, 2, [1 1 1]);
%! N = rows (nxt);
%! P = [(N:-1:1)', [2:N, 1]', randperm(N)'];
%! [T, S] = teksg (X, Y, 3, "Delay", [1 2], "Condition", W, "Surrogates", P);
%! for u = 1:2
%!   src = embed (X, Y, W, [1 1], [1 1], u, 2, [1 1 1]);
%!   assert (T(u), cmiksg (src, nxt, past, 3));
%!   for b = 1:3
%!     assert (S.null(b, u), cmiksg (src(P(:, b), :), nxt, past, 3));
%!   endfor
%! endfor
%! assert ({S.B, S.seed, S.shuffle}, {3, [], "given"});
%! assert (S.p, (1 + sum (S.null >= T)) / 4);
%! assert (S.nullMean, mean (S.null));
%! assert (S.nullStd, std (S.null));
%! assert (S.z, (T - mean (S.null)) ./ std (S.null));

%!test
%! ## Circular surrogates: surrogate b rotates the source by e + u at
%! ## delay u, the rotation more than the Theiler window away from 0 and
%! ## from n: one estimate for every delay, equal to the estimate on the
%! ## rotated source. The same seed, the same surrogates.
%! opts = {3, "Delay", 1:2, "TheilerWindow", 2};
%! [T, S] = teksg (X, Y, opts{:}, "Surrogates", 8, "Seed", 5);
%! assert ({S.shuffle, S.seed, size(S.null)}, {"circular", 5, [8 2]});
%! assert (S.null(:, 1), S.null(:, 2));
%! rotated = arrayfun (@(r) teksg (circshift (X, -r), Y, opts{:})(1), 3:n - 4);
%! assert (all (ismember (S.null(:, 1), rotated)));
%! [~, R] = teksg (X, Y, opts{:}, "Surrogates", 8, "Seed", 5);
%! assert (R, S);
%! [~, S] = teksg (X, Y, opts{:}, "Surrogates", 8);
%! [~, R] = teksg (X, Y, opts{:}, "Surrogates", 8, "Seed", S.seed);
%! assert (R.null, S.null);

%!test
%! ## Trial surrogates of two trials: each keeps the trials' sources or
%! ## swaps them.
%! Xc = {X(1:60, :), X(61:end, :)};
%! Yc = {Y(1:60), Y(61:end)};
%! [T, S] = teksg (Xc, Yc, 3, "Surrogates", 16, "Seed", 1, "Shuffle", "trials");
%! swapped = teksg (Xc([2 1]), Yc, 3);
%! assert (S.shuffle, "trials");
%! assert (all (S.null == T | S.null == swapped));
%! assert (any (S.null == T) && any (S.null == swapped));

%!test
%! ## The Theiler window against a brute-force estimate: pairs of one
%! ## trial within the window are left out; other trials are not.
%! [src, nxt, past] = embed (X, Y, [], [2 1], [1 1], 1, 1);
%! trial = ones (rows (nxt), 1);
%! for theiler = [0 4]
%!   assert (teksg (X, Y, 3, "History", [2 1], "TheilerWindow", theiler), ...
%!           brute (src, nxt, past, 3, theiler, trial), 1e-12);
%! endfor
%! Xc = {X(1:70, :), X(71:end, :)};
%! Yc = {Y(1:70), Y(71:end)};
%! [s1, n1, p1] = embed (Xc{1}, Yc{1}, [], [1 1], [1 1], 1, 1);
%! [s2, n2, p2] = embed (Xc{2}, Yc{2}, [], [1 1], [1 1], 1, 1);
%! trial = [ones(rows (n1), 1); 2 * ones(rows (n2), 1)];
%! assert (teksg (Xc, Yc, 2, "TheilerWindow", 3), ...
%!         brute ([s1; s2], [n1; n2], [p1; p2], 2, 3, trial), 1e-12);

%!test
%! ## Local values: in the rows of the series, NaN before the first usable
%! ## row, cmiksg's local values after it; n x U for a matrix, n x m x U
%! ## for pages, a cell of n_j x U for cells; the same with surrogates.
%! [T, L] = teksg (X, Y, 3, "History", [2 1], "Delay", [1 3]);
%! assert (size (L), [n 2]);
%! assert (all (isnan (L(1:3, :))(:)));
%! for j = 1:2
%!   [src, nxt, past] = embed (X, Y, [], [2 1], [1 1], 2 * j - 1, 3);
%!   [~, il] = cmiksg (src, nxt, past, 3);
%!   assert (L(4:end, j), il);
%! endfor
%! [~, S, M] = teksg (X, Y, 3, "History", [2 1], "Delay", [1 3], ...
%!                    "Surrogates", 2, "Seed", 1);
%! assert (M, L);
%! Xp = reshape (X(:, 1), 40, 1, 3);
%! Yp = reshape (Y, 40, 1, 3);
%! [~, L] = teksg (Xp, Yp);
%! assert (size (L), [40 3]);
%! [~, L] = teksg (Xp, Yp, 3, "Delay", 1:2);
%! assert (size (L), [40 3 2]);
%! assert (isnan (L(1:2, :, :)) & true, true (2, 3, 2));
%! assert (! any (isnan (L(3:end, :, :))(:)));
%! Xc = arrayfun (@(j) Xp(:, :, j), [1; 2; 3], "UniformOutput", false);
%! Yc = arrayfun (@(j) Yp(:, :, j), [1; 2; 3], "UniformOutput", false);
%! [~, Lc] = teksg (Xc, Yc, 3, "Delay", 1:2);
%! assert (size (Lc), [3 1]);
%! assert (Lc{2}, squeeze (L(:, 2, :)));
%! [~, L] = teksg ({X(1:50, :), X(51:end, :)}, {Y(1:50), Y(51:end)}, 3, "Delay", 1:2);
%! assert (size (L), [1 2]);
%! assert ({size(L{1}), size(L{2})}, {[50 2], [70 2]});
%! assert (isnan ([L{1}(1:2, :); L{2}(1:2, :)]), true (4, 2));

%!test
%! ## A NaN or an infinite value anywhere, even in a row not embedded:
%! ## NaN, NaN local values, no p.
%! for bad = [NaN, Inf]
%!   Z = X;
%!   Z(1, 2) = bad;
%!   [T, L] = teksg (Z, Y, 3, "Delay", 2);
%!   assert (isnan (T) && all (isnan (L)));
%!   [T, S] = teksg (Z, Y, 3, "Delay", 1:2, "Surrogates", 3, "Seed", 1);
%!   assert (all (isnan ([T, S.p])));
%! endfor

%!error <teksg: the arguments are X and Y, then K> teksg (X)
%!error <teksg: the arguments are X and Y, then K> teksg (X, Y, 3, 4)
%!error <teksg: unknown option 'Histories'> teksg (X, Y, "Histories", [1 1])
%!error <option 'History' must be two whole numbers \[ky lx\] from 1> teksg (X, Y, "History", [0 1])
%!error <option 'History' must be two whole numbers> teksg (X, Y, "History", 2)
%!error <option 'Tau' must be two whole numbers \[ty tx\] from 1> teksg (X, Y, "Tau", [1 1.5])
%!error <option 'Delay' must be a whole number, or a vector of them, from 1> teksg (X, Y, "Delay", [1 0])
%!error <option 'Delay' must be> teksg (X, Y, "Delay", [])
%!error <option 'CondDelay' must be a whole number from 0> teksg (X, Y, "Condition", W, "CondDelay", -1)
%!error <option 'TheilerWindow' must be a whole number from 0> teksg (X, Y, "TheilerWindow", 0.5)
%!error <option 'CondHistory' belongs to a condition: give 'Condition'> teksg (X, Y, "CondHistory", 2)
%!error <option 'Seed' belongs to a surrogate test> teksg (X, Y, "Seed", 2)
%!error <option 'Shuffle' must be 'circular' or 'trials'> teksg (X, Y, "Surrogates", 5, "Shuffle", "rows")
%!error <'Shuffle' 'trials' .* needs two trials or more> teksg (X, Y, "Surrogates", 5, "Shuffle", "trials")
%!error <a third output is that of a surrogate test> [a, b, c] = teksg (X, Y);
%!error <teksg: Y has 119 rows and X has 120> teksg (X, Y(1:end-1))
%!error <teksg: the condition has 2 trials \(its third dimension\) and X has 1> teksg (X, Y, "Condition", cat (3, W, W))
%!error <teksg: X must be an n x c matrix or an n x c x trials array> teksg (ones (4, 1, 2, 2), ones (4, 1, 2, 2))
%!error <teksg: X, Y and the condition must be all arrays, or all cell arrays> teksg ({X}, {Y}, "Condition", W)
%!error <teksg: X and Y must be all arrays, or all cell arrays> teksg ({X}, Y)
%!error <teksg: X has no trials> teksg ({}, {})
%!error <teksg: Y has 2 trials and X has 1> teksg ({X}, {Y, Y})
%!error <teksg: trial 2 has 60 rows in X and 59 in Y> teksg ({X(1:60, :), X(61:end, :)}, {Y(1:60), Y(61:end-1)})
%!error <teksg: trial 1 of Y must be a numeric matrix> teksg ({X}, {"y"})
%!error <teksg: the trials of X must have the same number of columns> teksg ({X, X(:, 1)}, {Y, Y})
%!error <option 'Surrogates' must be a number of surrogates \(from 1 to 2147483647\) or an N x B matrix of permutations> teksg (X, Y, "Surrogates", 0)
%!error <option 'Surrogates' must be an N x B matrix, each column a permutation of 1:N \(N = 119\)> teksg (X, Y, "Surrogates", [1 2; 2 1])
%!error <option 'Surrogates' must be an N x B matrix> teksg (X, Y, "Surrogates", ones (119, 2))
%!error <teksg_internal: The histories and delays leave no rows to embed> teksg (X, Y, "History", [200 1])
%!error <teksg_internal: Embedded rows must exceed k \+ 2 \* Theiler window> teksg (X, Y, "TheilerWindow", 58)
%!error <teksg_internal: Nearest neighbour must be lower than sample size> teksg (X, Y, 119)
%!error <surrogates_internal: Trial shuffles need trials of one length> teksg ({X(1:60, :), X(61:end-1, :)}, {Y(1:60), Y(61:end-1)}, "Surrogates", 3, "Shuffle", "trials")
%!error <surrogates_internal: Trials are too short for circular shifts> teksg ({X(1:100, :), X(101:104, :)}, {Y(1:100), Y(101:104)}, "Surrogates", 3, "TheilerWindow", 2)
