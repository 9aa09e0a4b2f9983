function [cmi, second, third] = cmiksg(varargin)
%CMIKSG  Conditional mutual information by the KSG estimator, in nats.
%   I = CMIKSG(X, Y, Z)
%   I = CMIKSG(X, Y, Z, K)
%   I = CMIKSG(..., 'Verbose', true)
%   [I, IL] = CMIKSG(...)
%   [I, S] = CMIKSG(X, Y, Z, K, 'Surrogates', B)
%   [I, S] = CMIKSG(X, Y, Z, K, 'Surrogates', B, 'Seed', SEED)
%   [I, S] = CMIKSG(X, Y, Z, K, 'Surrogates', P)
%   [I, S] = CMIKSG(X, Y, Z, K, 'Surrogates', B, 'Shuffle', 'rows')
%
%   CMIKSG estimates the conditional mutual information I(X;Y|Z), in
%   nats: what X and Y tell about each other beyond what Z tells about
%   either. Row i of X, Y and Z is one observation, one dimension per
%   column; the three have the same number of rows N and any column
%   counts. I(X;Y|Z) is 0 when X and Y are independent given Z (for
%   example in a chain X -> Z -> Y); it is the quantity behind transfer
%   entropy and tests of conditional independence.
%
%   The estimate is the conditional form of the KSG construction (Frenzel
%   and Pompe):
%
%       I = psi(K) - mean(psi(nxz + 1) + psi(nyz + 1) - psi(nz + 1))
%
%   where, for each sample i, eps(i) is the distance to its K-th nearest
%   neighbour in the joint space [X Y Z] under the max-norm (the largest
%   absolute coordinate difference), and nxz(i), nyz(i), nz(i) count the
%   other samples whose max-norm distance from sample i in [X Z], in
%   [Y Z], or in Z is strictly below eps(i). psi is the digamma function,
%   computed to within 1 ulp.
%
%   K is the neighbour order, 3 by default, with 1 <= K < N, read as by
%   MIKSG. Ties and duplicates are treated as there: a sample at distance
%   exactly eps(i) is not counted; a sample with K or more duplicates in
%   [X Y Z] has eps(i) = 0 and adds psi(1) to the mean; nothing is added
%   to the samples. To break the ties of rounded data, add noise far below
%   its resolution yourself, e.g.
%       Z = Z + 1e-10 * std(Z(:)) * randn(size(Z));
%
%   A NaN or an infinite value anywhere gives NaN. Threads as for MIKSG.
%
%   X, Y, Z and K may be of any real numeric class (single, integer,
%   sparse) or logical: they are converted to full double. Anything else
%   is passed on unchanged to CMIKSG_INTERNAL, the plug-in's entry point,
%   whose message reports it; so do a wrong number of arguments, row
%   counts that differ and a K out of range.
%
%   Local values: [I, IL] = CMIKSG(...) also returns the N x 1 vector of
%   each sample's term, in the order of the rows,
%
%       IL(i) = psi(K) - [[psi(nxz(i) + 1) + psi(nyz(i) + 1)] - psi(nz(i) + 1)],
%
%   and I is their mean exactly, formed as for MIKSG: the compensated sum
%   in row order divided by N. All are NaN where I is NaN. IL is formed
%   only when asked for, in 8 bytes a sample.
%
%   Significance: with 'Surrogates', B the estimate is compared with those
%   of B surrogates, each with the rows of X shuffled, which keeps the
%   variables as they are and breaks their dependence. S is a struct:
%       S.p          (1 + b) / (1 + B), b the number of surrogates whose
%                    estimate is at or above I (NaN when I is NaN)
%       S.null       the B surrogate estimates, in surrogate order
%       S.nullMean, S.nullStd and S.z = (I - S.nullMean) / S.nullStd
%       S.B, S.seed and S.shuffle ('rows', 'local' or 'given')
%   With 'Seed', SEED (a whole number from 0 to 2^53) the surrogates are
%   the same on any machine, for any number of threads, in MATLAB and in
%   Octave; without it a fresh seed is drawn and returned in S.seed, so
%   that the test can be repeated. 'Surrogates', P takes the shuffles from
%   the columns of the N x B matrix P, each a permutation of 1:N, as they
%   are: S.null(b) is then exactly CMIKSG(X(P(:,b),:), Y, Z, K). What a shuffle leaves unchanged
%   is computed once, and with few samples whole surrogates run side by
%   side on the threads. A third output, [I, S, IL], is the local values.
%
%   The shuffle of X is 'local' by default: each row takes one among its
%   'ShuffleNeighbours' (5 by default, at most 1000) nearest rows in Z
%   (max-norm), by Runge's algorithm, so that X keeps its dependence on Z;
%   'Shuffle', 'rows' permutes all rows, which breaks that dependence too
%   and makes the test reject too often. A local shuffle may repeat a row where all
%   of its neighbours were taken.
%
%   Long calls: Ctrl-C stops CMIKSG within about half a second and returns
%   to the prompt; nothing is assigned and the session goes on. With
%   'Verbose', true, a call that lasts more than 2 seconds prints a line
%   at most every 2 seconds: the stage (tree, search, counts), the share
%   of it done and the time it has left. Setting the environment variable
%   ARVEL_VERBOSE to 1 does the same for every call.
%
%   Example:
%       z = randn(100000, 1);
%       x = z + randn(100000, 1);
%       y = x + randn(100000, 1);
%       cmiksg(x, y, z)     % near the truth log(2)/2 = 0.3466
%       cmiksg(z, y, x)     % chain Z -> X -> Y: near 0
%
%   References:
%       S. Frenzel and B. Pompe, "Partial mutual information for coupling
%       analysis of multivariate time series", Physical Review Letters 99,
%       204101, 2007.
%       A. Kraskov, H. Stoegbauer and P. Grassberger, "Estimating mutual
%       information", Physical Review E 69, 066138, 2004.
%       J. Runge, "Conditional independence testing based on a
%       nearest-neighbor estimator of conditional mutual information",
%       AISTATS 2018 (the local shuffle).
%
%   See also MIKSG, MIKL, ARVEL_DEMO.
  [cmi, second, third] = run_estimate('cmiksg', varargin, 3, 4, nargout);
end

%!shared X, Y, Z
%! X = mod ((1:200)' * sqrt(2), 1);
%! Y = mod ((1:200)' * [sqrt(5), sqrt(7)], 1);
%! Z = mod ((1:200)' * sqrt(11), 1);

%!test
%! ## Each class reaches the plug-in as the double of its values: same bits.
%! samples = {single(Z), int32(1000 * Z), logical(Z > 0.5), sparse(Z)};
%! for i = 1:numel (samples)
%!   z = full (double (samples{i}));
%!   assert (cmiksg (X, Y, samples{i}), cmiksg_internal (X, Y, z));
%!   assert (cmiksg (samples{i}, Y, X, uint8(4)), cmiksg_internal (z, Y, X, 4));
%! endfor

%!test
%! ## Z, then X = Z + U, Y = X + V: I(X;Y|Z) = log(2)/2; the chain Z -> X -> Y
%! ## has I(Z;Y|X) = 0.
%! randn ("state", 2);
%! z = randn (20000, 1);
%! x = z + randn (20000, 1);
%! y = x + randn (20000, 1);
%! assert (cmiksg (x, y, z), log (2) / 2, 0.03);
%! assert (cmiksg (z, y, x), 0, 0.03);

%!test
%! ## Local values: one a row, the estimate unchanged, and the estimate
%! ## their mean.
%! [cmi, il] = cmiksg (X, Y, Z);
%! assert (cmi, cmiksg (X, Y, Z));
%! assert (size (il), [200 1]);
%! ## The sum of the local values in row order with Neumaier's compensation,
%! ## divided by their number: the estimate, bit for bit.
%! s = 0; c = 0;
%! for v = il.'
%!   t = s + v;
%!   if abs (s) >= abs (v)
%!     c = c + ((s - t) + v);
%!   else
%!     c = c + ((v - t) + s);
%!   endif
%!   s = t;
%! endfor
%! assert ((s + c) / numel (il) == cmi);

%!test
%! ## Surrogates shuffle X: with given permutations each null value is the
%! ## estimator on the shuffled samples, bit for bit. The default shuffle is
%! ## local, among the rows nearest in Z.
%! P = [(200:-1:1)', [2:200, 1]'];
%! [cmi, S] = cmiksg (X, Y, Z, 3, 'Surrogates', P);
%! assert (cmi, cmiksg (X, Y, Z, 3));
%! for b = 1:2
%!   assert (S.null(b), cmiksg (X(P(:, b), :), Y, Z, 3));
%! endfor
%! [~, S] = cmiksg (X, Y, Z, 'Surrogates', 9, 'Seed', 2);
%! assert (S.shuffle, 'local');
%! [~, T] = cmiksg (X, Y, Z, 'Surrogates', 9, 'Seed', 2, 'ShuffleNeighbours', 10);
%! assert (! isequal (S.null, T.null));
%! [~, S] = cmiksg (X, Y, Z, 'Surrogates', 9, 'Seed', 2, 'Shuffle', 'rows');
%! assert (S.shuffle, 'rows');
%!test
%! ## Four samples: the local shuffle among all four (the default of 5 is
%! ## cut to the samples); one surrogate has no spread, so no z.
%! [~, S] = cmiksg (X(1:4), Y(1:4, :), Z(1:4), 1, 'Surrogates', 1, 'Seed', 3);
%! assert ([S.B, isnan(S.z)], [1, true]);
%!error <'ShuffleNeighbours' must not exceed> cmiksg (X, Y, Z, 'Surrogates', 5, 'ShuffleNeighbours', 201)

%!error <cmiksg_internal: Number of parameters must be 3 or 4> cmiksg (X, Y)
%!error <cmiksg_internal: Number of parameters must be 3 or 4> cmiksg (X, Y, Z, 1, 2)
%!error <cmiksg_internal: Matrices must have the same number of rows> cmiksg (X, Y, Z(1:100))
%!error <cmiksg_internal: Sample matrices must have at least one column> cmiksg (X, Y, zeros (200, 0))
