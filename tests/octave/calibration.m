function calibration()
% CALIBRATION  The surrogate tests' p-values: uniform under independence,
%   1/(B + 1) under strong dependence.
%
%   Uniform: 200 independent Gaussian sets of n = 500 samples, each tested
%   with B = 99 surrogates of its own seed, for miksg (X - Z and Y,
%   independent) and cmiksg with its local shuffle (X and Y both depending on Z,
%   independent given Z); and for teksg with its circular shifts, 200 pairs
%   of independent autoregressive series x(t) = 0.5 x(t-1) + e(t) of 400
%   rows. The p-values, multiples of 1/100, must not
%   stray from the uniform distribution by more than the Kolmogorov-Smirnov
%   distance 1.95 / sqrt(200) = 0.138 (exceeded by chance with probability
%   0.001); the seeds are fixed, so the outcome is too.
  tolerance = 1.95 / sqrt(200);
  failures = 0;
  for name = {'miksg', 'cmiksg', 'teksg'}
    p = zeros(200, 1);
    for s = 1:200
      randn('state', s);
      if strcmp(name{1}, 'teksg')
        % Independent autoregressive series; the first 100 rows of the
        % filters, which start from 0, are left out.
        e = filter(1, [1 -0.5], randn(500, 2));
      else
        z = randn(500, 1);
        x = z + randn(500, 1);
        y = z + randn(500, 1);
      end
      switch name{1}
        case 'miksg'
          [~, S] = miksg(x - z, y, 'Surrogates', 99, 'Seed', s);
        case 'cmiksg'
          [~, S] = cmiksg(x, y, z, 'Surrogates', 99, 'Seed', s);
        case 'teksg'
          [~, S] = teksg(e(101:end, 1), e(101:end, 2), 'Surrogates', 99, ...
                         'Seed', s);
      end
      p(s) = S.p;
    end
    % The distance between the p-values' distribution and the uniform one
    % on their support, (1:100) / 100.
    grid = (1:100) / 100;
    F = arrayfun(@(g) mean(p <= g + 1e-12), grid);
    D = max(abs(F - grid));
    ok = D <= tolerance;
    failures = failures + ~ok;
    printf('%s: p-values under independence, KS distance %.3f (at most %.3f): %s\n', ...
           name{1}, D, tolerance, ifelse(ok, 'pass', 'FAIL'));
  end
  % Strong dependence: no surrogate comes near, p = 1/(B + 1).
  randn('state', 1);
  x = randn(500, 1);
  y = x + 0.1 * randn(500, 1);
  [~, S] = miksg(x, y, 'Surrogates', 99, 'Seed', 1);
  [~, T] = cmiksg(x, y, randn(500, 1), 'Surrogates', 99, 'Seed', 1);
  [~, U] = mikl(x, y, 'Surrogates', 99, 'Seed', 1);
  % A target whose value at t is y(t - 1), near x(t - 1).
  [~, V] = teksg(x, [0; y(1:end - 1)], 'Surrogates', 99, 'Seed', 1);
  ok = S.p == 1 / 100 && T.p == 1 / 100 && U.p == 1 / 100 && V.p == 1 / 100;
  failures = failures + ~ok;
  printf('strong dependence: p = %g, %g, %g, %g (1/100): %s\n', S.p, T.p, ...
         U.p, V.p, ifelse(ok, 'pass', 'FAIL'));
  exit(failures > 0);
end

function r = ifelse(c, a, b)
  if c
    r = a;
  else
    r = b;
  end
end
