function test_toolbox()
% TEST_TOOLBOX  The toolbox functions around the plug-in's entry points.
%   Input of every real numeric class and logical, full or sparse, reaches
%   the plug-in as double, in every argument position, and gives the bits
%   of the internal function on those doubles. Anything else, and any
%   number of arguments, reaches the plug-in unchanged, so that its own
%   message stands. Exits with status 1 on a failure.
  X = U(200, 2, 11);
  Y = U(200, 2, 12);
  % Whole numbers 0 ... 100, which every numeric class holds exactly; they
  % have duplicates, so zero distances are part of the comparison.
  W = round(100 * X);

  kinds = {'double', 'single', 'int8', 'uint8', 'int16', 'uint16', ...
           'int32', 'uint32', 'int64', 'uint64'};
  samples = cellfun(@(c) cast(W, c), kinds, 'UniformOutput', false);
  orders = cellfun(@(c) cast(3, c), kinds, 'UniformOutput', false);
  kinds = [kinds, {'logical', 'sparse double', 'sparse logical'}];
  samples = [samples, {X > 0.5, sparse(W), sparse(X > 0.5)}];
  orders = [orders, {true, sparse(3), sparse(true)}];

  checks = {};
  for i = 1:numel(kinds)
    S = samples{i};
    D = full(double(S));
    k = full(double(orders{i}));
    checks(end + 1, :) = {['entkl X ' kinds{i}], entkl(S), entkl_internal(D)};
    checks(end + 1, :) = {['entkl k ' kinds{i}], entkl(X, orders{i}), ...
                          entkl_internal(X, k)};
    checks(end + 1, :) = {['mikl X ' kinds{i}], mikl(S, Y), mikl_internal(D, Y)};
    checks(end + 1, :) = {['mikl Y ' kinds{i}], mikl(X, S, 2), ...
                          mikl_internal(X, D, 2)};
    checks(end + 1, :) = {['mikl k ' kinds{i}], mikl(X, Y, orders{i}), ...
                          mikl_internal(X, Y, k)};
    checks(end + 1, :) = {['miksg X ' kinds{i}], miksg(S, Y(:, 1)), ...
                          miksg_internal(D, Y(:, 1))};
    checks(end + 1, :) = {['miksg k ' kinds{i}], miksg(X, Y, orders{i}), ...
                          miksg_internal(X, Y, k)};
    checks(end + 1, :) = {['cmiksg Z ' kinds{i}], cmiksg(X(:, 1), Y, S), ...
                          cmiksg_internal(X(:, 1), Y, D)};
    checks(end + 1, :) = {['cmiksg k ' kinds{i}], cmiksg(X, Y, W, orders{i}), ...
                          cmiksg_internal(X, Y, W, k)};
    % teksg's settings [ky ty lx tx theiler lw tw c] at their defaults.
    checks(end + 1, :) = {['teksg X ' kinds{i}], teksg(S, Y), ...
                          teksg_internal(D, Y, [], 4, [1 1 1 1 0 1 1 1], 1, 200)};
    checks(end + 1, :) = {['teksg k, W ' kinds{i}], ...
                          teksg(X, Y, orders{i}, 'Condition', S), ...
                          teksg_internal(X, Y, D, k, [1 1 1 1 0 1 1 1], 1, 200)};
  end
  failed = 0;
  for i = 1:rows(checks)
    [name, got, want] = checks{i, :};
    if ~(isa(got, 'double') && isequal(typecast(got, 'uint64'), ...
                                       typecast(want, 'uint64')))
      printf('FAIL %s: %.17g, not %.17g\n', name, got, want);
      failed = failed + 1;
    end
  end

  real_double = 'Inputs must be real full double matrices';
  errors = {
    @() entkl(),                  'entkl_internal: Number of parameters must be 1 or 2'
    @() entkl(X, 1, 2),           'entkl_internal: Number of parameters must be 1 or 2'
    @() mikl(X),                  'mikl_internal: Number of parameters must be 2 or 3'
    @() mikl(X, Y, 1, 2),         'mikl_internal: Number of parameters must be 2 or 3'
    @() entkl(complex(X, X)),     ['entkl_internal: ' real_double]
    @() entkl(sparse(complex(X, X))), ['entkl_internal: ' real_double]
    @() entkl('text'),            ['entkl_internal: ' real_double]
    @() entkl(X, '3'),            ['entkl_internal: ' real_double]
    @() mikl(X, struct('y', Y)),  'mikl_internal: Size of matrices must be the same'
    @() mikl({X}, {Y}),           ['mikl_internal: ' real_double]
    @() mikl(X, Y, 200),          'mikl_internal: Nearest neighbour must be lower than sample size'
    @() miksg(X),                 'miksg_internal: Number of parameters must be 2 or 3'
    @() miksg(X, Y(1:10, :)),     'miksg_internal: Matrices must have the same number of rows'
    @() miksg(X, num2cell(Y(:, 1))), ['miksg_internal: ' real_double]
    @() cmiksg(X, Y),             'cmiksg_internal: Number of parameters must be 3 or 4'
    @() cmiksg(X, Y, 'z'),        'cmiksg_internal: Matrices must have the same number of rows'
    @() cmiksg(X, Y, complex(X, X)), ['cmiksg_internal: ' real_double]
    @() cmiksg(X, Y, X, 0),       'cmiksg_internal: Nearest neighbour must be at least 1'
    @() entkl(X, 3, 'Verbos', true), 'entkl: unknown option ''Verbos'''
    @() mikl(X, Y, 'verbose'),    'mikl: option ''verbose'' needs a value'
    @() miksg(X, Y, 3, 'Verbose', 2), 'miksg: option ''Verbose'' must be true or false'
    @() cmiksg(X, Y, X, 3, 'Verbose', 'yes'), 'cmiksg: option ''Verbose'' must be true or false'
    @() entkl(X, 3, 4),           'entkl_internal: Number of parameters must be 1 or 2'
    @() teksg(X),                 'teksg: the arguments are X and Y, then K if given, then the options'
    @() teksg(X, complex(Y, Y)),  ['teksg_internal: ' real_double]
    @() teksg(char(W), Y),        ['teksg_internal: ' real_double]
    @() teksg(X, Y, 0),           'teksg_internal: Nearest neighbour must be at least 1'
    @() teksg(X, Y, 'Histories', 2), 'teksg: unknown option ''Histories'''
    @() teksg(X, Y, 'History', [1 0]), 'teksg: option ''History'' must be two whole numbers [ky lx] from 1 to 2^31 - 1'
    @() teksg(X, Y, 'Delay', 0.5), 'teksg: option ''Delay'' must be a whole number, or a vector of them, from 1 to 2^31 - 1'
    @() teksg({X}, {struct('y', Y)}), 'teksg: trial 1 of Y must be a numeric matrix'
    @() teksg(X, Y, 'Surrogates', 3, 'Shuffle', 'local'), 'teksg: option ''Shuffle'' must be ''circular'' or ''trials'''
    @() miksg(X, Y, 'Surrogates', 3, 'Shuffle', 'circular'), 'miksg: option ''Shuffle'' must be ''rows'' or ''local'''
    @() cmiksg(X, Y, X, 3, 'CondDelay', 1), 'cmiksg: unknown option ''CondDelay'''
  };
  for i = 1:rows(errors)
    [f, want] = errors{i, :};
    try
      f();
      got = '';
    catch e
      got = e.message;
    end
    if ~strcmp(got, want)
      printf('FAIL %s: "%s", not "%s"\n', func2str(f), got, want);
      failed = failed + 1;
    end
  end
  % 'Verbose': the same value, nothing printed by a call of a fraction of
  % a second, and ARVEL_VERBOSE as it was after the call, and after an
  % error.
  setenv('ARVEL_VERBOSE', 'before');
  verbose = {
    'entkl',  @() entkl(X, 3),        @(v) entkl(X, 3, 'Verbose', v)
    'mikl',   @() mikl(X, Y),         @(v) mikl(X, Y, 'verbose', v)
    'miksg',  @() miksg(X, Y),        @(v) miksg(X, Y, 'Verbose', v)
    'cmiksg', @() cmiksg(X, Y, X, 4), @(v) cmiksg(X, Y, X, 4, 'Verbose', v)
    'teksg',  @() teksg(X, Y),        @(v) teksg(X, Y, 'Verbose', v)
  };
  for i = 1:rows(verbose)
    [name, plain, with] = verbose{i, :};
    want = plain();
    for v = {true, false, 1}
      printed = evalc('got = with(v{1});');
      problem = '';
      if ~isequal(typecast(got, 'uint64'), typecast(want, 'uint64'))
        problem = 'another value';
      elseif ~isempty(printed)
        problem = ['printed "' printed '"'];
      elseif ~strcmp(getenv('ARVEL_VERBOSE'), 'before')
        problem = ['ARVEL_VERBOSE left as "' getenv('ARVEL_VERBOSE') '"'];
      end
      if ~isempty(problem)
        printf('FAIL %s with ''Verbose'', %d: %s\n', name, v{1}, problem);
        failed = failed + 1;
      end
    end
  end
  try
    entkl(X, 500, 'Verbose', true);
  catch
  end
  if ~strcmp(getenv('ARVEL_VERBOSE'), 'before')
    printf('FAIL ARVEL_VERBOSE after an error: "%s"\n', getenv('ARVEL_VERBOSE'));
    failed = failed + 1;
  end
  unsetenv('ARVEL_VERBOSE');
  extra = 3 * rows(verbose) + 1;

  printf('%d of %d toolbox checks passed\n', ...
         rows(checks) + rows(errors) + extra - failed, ...
         rows(checks) + rows(errors) + extra);
  exit(failed > 0);
end
